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
};

}  // namespace brandwick
