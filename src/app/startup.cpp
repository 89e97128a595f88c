#include "app/startup.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <QUrl>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/application.h"
#include "app/font_warmup.h"
#include "app/main_window.h"
#include "app/termination_signals.h"
#include "app/widget_style.h"
#include "text/texts.h"
#include "text/visible_text.h"

namespace brandwick {

namespace {

// Wrong arguments, as the command line says them.
constexpr int kUsageExit = 2;

// An error escaping a handler is shown and the program goes on.
class BrandwickApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& error) {
            QMessageBox::critical(nullptr, QStringLiteral("Brandwick"),
                                  QString::fromUtf8(error.what()));
            return false;
        }
    }
};

// Reports the first paint of the main window once.
class FirstPaintWatch : public QObject {
  public:
    FirstPaintWatch(MainWindow& window, std::function<void(MainWindow&)> onShown)
        : window_(window), onShown_(std::move(onShown)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Paint && onShown_) {
            auto call = std::move(onShown_);
            onShown_ = nullptr;
            QMetaObject::invokeMethod(
                this, [this, call] { call(window_); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    MainWindow& window_;
    std::function<void(MainWindow&)> onShown_;
};

// Qt's Russian texts, except that the button "OK" reads "ОК" in Cyrillic letters, as the
// windows' own texts do.
class QtRussianTranslator : public QTranslator {
  public:
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        if (sourceText != nullptr) {
            if (std::strcmp(sourceText, "OK") == 0)
                return QStringLiteral("ОК");
            if (std::strcmp(sourceText, "&OK") == 0)
                return QStringLiteral("&ОК");
        }
        return QTranslator::translate(context, sourceText, disambiguation, n);
    }
    bool isEmpty() const override { return false; }
};

}  // namespace

StartupArguments ParseStartupArguments(int argc, const char* const* argv) {
    StartupArguments parsed;
    bool optionsEnded = false;
    // "--name VALUE" or "--name=VALUE": false when the argument is no such option; a missing or
    // empty value is the problem `missing`.
    auto valueOf = [&](int& i, const std::string& arg, const char* name, const char* missing,
                       std::string& out) {
        const std::string option = name;
        if (arg == option) {
            if (i + 1 < argc)
                out = argv[++i];
            else
                out.clear();
        } else if (arg.rfind(option + "=", 0) == 0) {
            out = arg.substr(option.size() + 1);
        } else {
            return false;
        }
        if (out.empty() && parsed.problem.empty())
            parsed.problem = missing;
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.empty() || arg[0] != '-') {
            const QUrl url(QString::fromStdString(arg));
            parsed.files.push_back(arg.rfind("file:", 0) == 0 && url.isLocalFile()
                                       ? QFile::encodeName(url.toLocalFile()).toStdString()
                                       : arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            parsed.help = true;
        } else if (!valueOf(i, arg, "--trace", texts::kTraceNeedsFile, parsed.tracePath) &&
                   !valueOf(i, arg, "--log", texts::kLogNeedsFile, parsed.logPath) &&
                   parsed.problem.empty()) {
            parsed.problem = texts::UnknownOptionText(arg);
        }
    }
    return parsed;
}

std::unique_ptr<QTranslator> InstallQtRussian() {
    auto translator = std::make_unique<QtRussianTranslator>();
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator.get())) {
        return nullptr;
    }
    return translator;
}

int RunBrandwick(int argc, char** argv, const StartupOptions& options) {
    // Signals first, so that one taken during the start still ends the run in order.
    TerminationSignals termination;
    // Fontconfig loads meanwhile; the window's first text needs it.
    FontConfigWarmUp fontConfig;
    // The settings are loaded before Qt's application object is built and saved after it has
    // gone: the application object holds them, and Qt's goes first.
    std::optional<Application> application;
    if (options.settings)
        application.emplace(options.settings());
    else
        application.emplace();
    BrandwickApplication app(argc, argv);
    // Read once Qt has taken its own options (-platform NAME, …) out of the list.
    const StartupArguments arguments = ParseStartupArguments(argc, argv);
    if (!arguments.problem.empty()) {
        std::fprintf(stderr, "brandwick: %s\n%s\n",
                     VisibleText(arguments.problem, ControlShown::Escaped).c_str(),
                     texts::kWindowUsage);
        return kUsageExit;
    }
    if (arguments.help) {
        std::printf("%s\n", texts::kWindowUsage);
        return 0;
    }
    if (!arguments.tracePath.empty())
        application->TraceTo(arguments.tracePath);
    // "--log FILE" appends the write history to FILE instead of the default file.
    if (!arguments.logPath.empty())
        application->LogWritesTo(arguments.logPath);
    if (arguments.files.size() == 1) {
        const QString startFile = QDir::current().absoluteFilePath(
            QFile::decodeName(QByteArray::fromStdString(arguments.files.front())));
        application->OpenProgramFileWhenShown(QFile::encodeName(startFile).toStdString());
    } else if (arguments.files.size() > 1) {
        std::fprintf(stderr, "brandwick: открывается только один файл прошивки, указано %zu\n",
                     arguments.files.size());
    }
    // The application's own name; a display name would be appended to every window title.
    QApplication::setApplicationName(QString::fromUtf8(texts::kApplicationName));
    // The windows speak Russian whatever the user's locale: so do Qt's own dialogs. Without the
    // translation package they keep Qt's English texts.
    const std::unique_ptr<QTranslator> qtRussian = InstallQtRussian();
    InstallWindowStyle();
    // The signal watch goes before the application object does.
    struct WatchEnd {
        TerminationSignals& watched;
        ~WatchEnd() { watched.StopWatching(); }
    } watchEnd{termination};
    try {
        // The window and the components go at the end of this block, before Qt's application.
        struct StopAtEnd {
            Application& app;
            ~StopAtEnd() { app.Stop(); }
        } stopAtEnd{*application};
        fontConfig.Wait();
        MainWindow& window = application->Start();
        termination.Watch([&window] {
            window.close();
            QCoreApplication::quit();
        });
        FirstPaintWatch watch(window, options.onShown);
        if (options.onShown)
            window.installEventFilter(&watch);
        window.show();
        const int result = QApplication::exec();
        // The windows still process events while the port closes: nothing may reach them
        // through these any more.
        termination.StopWatching();
        window.removeEventFilter(&watch);
        return result;
    } catch (const std::exception& error) {
        // An error that escapes the start ends the program after the box, which a termination
        // signal closes as it would the window (a session ending does not wait for a click).
        std::fprintf(stderr, "brandwick: %s\n",
                     VisibleText(error.what(), ControlShown::Escaped).c_str());
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Brandwick"),
                        QString::fromUtf8(VisibleText(error.what(), ControlShown::Replaced)),
                        QMessageBox::Ok);
        termination.Watch([&box] { box.done(QMessageBox::Ok); });
        box.exec();
        termination.StopWatching();
        return 0;
    }
}

}  // namespace brandwick
