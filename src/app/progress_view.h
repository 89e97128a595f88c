#pragma once
// The progress window of a write as the presenter drives it: shown and hidden without a loop of
// its own, its bar and percentage set.
#include <string>

namespace brandwick {

class ProgressView {
  public:
    virtual ~ProgressView() = default;
    virtual void OpenProgress(const std::string& caption) = 0;
    virtual void CloseProgress() = 0;
    virtual void ShowProgress(int percent) = 0;  // 0…100
    // The write's figures under the cancel button: bytes and rate, time left and resends.
    virtual void ShowWriteFigures(const std::string& amount, const std::string& remaining) = 0;
};

}  // namespace brandwick
