// Qt's own dialogs speak Russian once start-up has loaded Qt's translation.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include "app/startup.h"

namespace brandwick::testing {
namespace {

// Loads Qt's translation through InstallQtRussian, then builds two dialogs and compares their
// button captions with Russian text. The translator comes first because the captions are looked up
// as the dialogs are set up, and its pointer is held to the end because a destroyed QTranslator
// stops translating.
TEST(QtRussian, MessageBoxAndFileDialogButtons) {
    const std::unique_ptr<QTranslator> russian = InstallQtRussian();
    ASSERT_NE(russian, nullptr) << "qtbase_ru.qm not found (package qt6-translations-l10n)";

    QMessageBox box(QMessageBox::Critical, QStringLiteral("ВНИМАНИЕ!!!"), QStringLiteral("текст"),
                    QMessageBox::Ok);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("ОК"));

    QFileDialog dialog;
    // Only Qt's own dialog has the button box looked up below.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    QStringList texts;
    // Captions may carry a mnemonic mark, which would spoil the comparison.
    for (QAbstractButton* button : buttons->buttons())
        texts << button->text().remove(QLatin1Char('&'));
    EXPECT_TRUE(texts.contains(QStringLiteral("Открыть"))) << texts.join(',').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Отмена"))) << texts.join(',').toStdString();
}

}  // namespace
}  // namespace brandwick::testing
