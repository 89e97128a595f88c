// The presenter's open procedure on a recording view: the open buttons' file dialog with its
// texts and first folder, the chosen file loaded and shown, a refusal's box; a dropped file
// opens without the dialog.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/work_page_presenter.h"
#include "image/firmware_image.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"
#include "text/texts.h"
#include "window_fixture.h"

namespace brandwick::testing {
namespace {

// Both tests run a real WorkPagePresenter on two FirmwareImage objects, with one RecordingView
// passed for both of its view arguments. Real files in a temporary folder are the input; the
// checks then read what the view recorded and what state the images hold. The first test walks a
// table of operator choices for the program and data buttons, building a new view, images and
// presenter for each row so that no counts carry over. The second hands a path straight to the
// presenter.
TEST(PresenterFiles, OpenButtonsAskTheDialogAndLoadTheChosenFile) {
    TempDir dir;
    const std::string good = dir / "good.hex";
    WriteFile(good, IntelHexText(TestImage(64)));
    const std::string notes = dir / "notes.txt";
    WriteFile(notes, "hello");

    const struct {
        const char* name;
        bool program;
        std::vector<std::string> chosen;  // empty: the operator cancels
        bool loaded;
        // Caption expected afterwards: the seed text if the presenter left it alone, empty after a
        // refusal, else the full path.
        std::string label;
        bool box;
    } cases[] = {
        {"program, cancelled", true, {}, false, "<untouched>", false},
        {"program, a firmware file", true, {good}, true, good, false},
        {"program, no firmware", true, {notes}, false, "", true},
        {"data, a firmware file", false, {good}, true, good, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingView view;
        auto program = std::make_unique<FirmwareImage>();
        auto data = std::make_unique<FirmwareImage>();
        // The two folders differ so that the dialog's recorded folder shows which image it was
        // taken from.
        program->lastDirectory = "/programs";
        data->lastDirectory = "/data";
        const Control label = c.program ? Control::ProgramFile : Control::DataFile;
        const Control write = c.program ? Control::WriteProgramButton : Control::WriteDataButton;
        // The seed tells "not written" from "cleared": the cancelled row must keep it, while
        // notes.txt must leave an empty caption.
        view.SetCaption(label, "<untouched>");
        view.filesToChoose = c.chosen;
        WorkPagePresenter presenter(view, view, *program, *data);

        if (c.program)
            presenter.OpenProgramPressed();
        else
            presenter.OpenDataPressed();

        // One beep is expected in every row, the cancelled one included.
        EXPECT_EQ(view.beeps, 1);
        // ASSERT, because the lines below index element 0; a failure here also ends the remaining
        // rows.
        ASSERT_EQ(view.fileDialogs.size(), 1u);
        EXPECT_EQ(view.fileDialogs[0].title,
                  c.program ? texts::kProgFileDialogTitle : texts::kDataFileDialogTitle);
        EXPECT_EQ(view.fileDialogs[0].filter,
                  c.program ? texts::kProgFileDialogFilter : texts::kDataFileDialogFilter);
        EXPECT_EQ(view.fileDialogs[0].folder, c.program ? "/programs" : "/data");
        const FirmwareImage& opened = c.program ? *program : *data;
        EXPECT_EQ(opened.Loaded(), c.loaded);
        EXPECT_EQ(view.CaptionOf(label), c.label);
        EXPECT_EQ(view.errorBoxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(view.errorBoxes[0].caption, texts::kAttention);
            EXPECT_FALSE(view.Enabled(write)) << "a refused file is not written";
        }
    }
}

TEST(PresenterFiles, DroppedFileOpensWithoutTheDialog) {
    TempDir dir;
    const std::string good = dir / "good.hex";
    WriteFile(good, IntelHexText(TestImage(64)));
    RecordingView view;
    auto program = std::make_unique<FirmwareImage>();
    auto data = std::make_unique<FirmwareImage>();
    WorkPagePresenter presenter(view, view, *program, *data);
    presenter.OpenProgramFile(good);
    EXPECT_TRUE(view.fileDialogs.empty());
    EXPECT_EQ(view.beeps, 1);
    EXPECT_TRUE(program->Loaded());
    EXPECT_EQ(view.CaptionOf(Control::ProgramFile), good);
    // Loading good.hex must leave its parent folder here.
    EXPECT_EQ(program->lastDirectory, dir.Path().string()) << "the next dialog starts there";
}

}  // namespace
}  // namespace brandwick::testing
