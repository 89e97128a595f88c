/*
 * Checks a firmware file without touching an instrument: it parses the arguments, loads FILE into
 * a FirmwareImage, prints its figures and digest, and with --dump writes its rows to OUT. Parsing
 * finishes before any file is opened, so a wrong argument leaves the disk alone. The loaded image
 * then feeds the summary, the test that OUT is not FILE, and the dump. Errors go to standard error
 * and become the exit code; those ended through Fail also print a JSON result when --json is set.
 */
#include <cstdio>
#include <memory>

#include "command_help.h"
#include "commands.h"
#include "files/file_read.h"
#include "image/firmware_image.h"
#include "json_line.h"
#include "text/texts.h"
#include "text/visible_text.h"
#include "write_log.h"

namespace brandwick::cli {
namespace {

// None, and a value outside the enumerators, leave the switch and end at the last return.
const char* KindName(ImageFileKind kind) {
    switch (kind) {
        case ImageFileKind::Raw:
            return "Raw";
        case ImageFileKind::IntelHex:
            return "IntelHex";
        case ImageFileKind::None:
            break;
    }
    return "None";
}

// A file name is anyone's text: no control character of it reaches the terminal.
std::string Shown(const std::string& text) {
    return VisibleText(text, ControlShown::Escaped);
}

ExitCode Usage(const std::string& problem) {
    std::fprintf(stderr,
                 "brandwick-cli image: %s\nusage: brandwick-cli image FILE [--dump OUT] [--json]\n",
                 Shown(problem).c_str());
    return ExitCode::Usage;
}

// With --json every ending has its result object, a failure too.
ExitCode Fail(bool json, const std::string& file, ExitCode exitCode, const std::string& message) {
    // Only the standard error text goes through Shown; the JSON fields take the file name and
    // message as they were given.
    std::fprintf(stderr, "%s\n", Shown(message).c_str());
    if (json)
        std::printf("%s\n", JsonLine()
                                .Add("type", "result")
                                .Add("command", "image")
                                .Add("exit_code", ToInt(exitCode))
                                .Add("file", file)
                                .Add("message", message)
                                .Text()
                                .c_str());
    return exitCode;
}

// Writes the rows a write would send.
bool Dump(const FirmwareImage& image, const std::string& out) {
    // The pointer closes the stream on the early returns below.
    std::unique_ptr<FILE, int (*)(FILE*)> f(OpenStream(out, StreamMode::Write), std::fclose);
    if (!f)
        return false;
    // Widened before multiplying, so the product is computed in size_t.
    const size_t size = static_cast<size_t>(image.rowCount) * ImageRowSize;
    if (std::fwrite(image.bytes.data(), 1, size, f.get()) != size)
        return false;
    // Buffered bytes may fail only when flushed at the close, so its result decides success;
    // release() keeps the pointer from closing the stream a second time.
    return std::fclose(f.release()) == 0;
}

}  // namespace

ExitCode RunImageCommand(const Arguments& args) {
    std::string file;
    std::string dump;
    bool haveFile = false;
    bool haveDump = false;
    bool json = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // The help table is asked for the part before "=": "--dump=a.bin" is looked up as
        // "--dump". A lone "-" is no option and counts as FILE.
        if (args[i].size() > 1 && args[i][0] == '-' &&
            !CommandTakes("image", args[i].substr(0, args[i].find('='))))
            return Usage(texts::UnknownOptionText(args[i]));
        if (args[i] == "--json") {
            json = true;
        } else if (args[i].rfind("--dump=", 0) == 0) {
            if (haveDump)
                return Usage(texts::kDumpGivenTwice);
            // Skips the seven characters of "--dump=".
            dump = args[i].substr(7);
            haveDump = true;
        } else if (args[i] == "--dump") {
            if (haveDump)
                return Usage(texts::kDumpGivenTwice);
            if (i + 1 >= args.size())
                return Usage(texts::kDumpNeedsFile);
            // Steps past OUT, so the next round does not take it for FILE.
            dump = args[++i];
            haveDump = true;
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            // Reached by an option that passes the table but fits no branch: "--json=1" is looked
            // up as "--json", yet equals none of the forms above.
            return Usage(texts::UnknownOptionText(args[i]));
        } else if (!haveFile) {
            file = args[i];
            haveFile = true;
        } else {
            return Usage(texts::kOneFileOnly);
        }
    }
    if (!haveFile)
        return Usage(texts::kFileMissing);

    const auto image = std::make_unique<FirmwareImage>();  // large: on the heap
    const ImageOpenOutcome outcome = OpenImageFile(*image, file);
    if (!outcome.loaded) {
        return Fail(json, file, ExitCode::FileRefused,
                    texts::FirmwareFileRefusedText(file, outcome.errorText));
    }
    // The rows written over the file they came from (by any name: a link, a hard link) would
    // destroy it.
    if (haveDump && IsImageFile(dump, *image)) {
        if (json)
            return Fail(json, file, ExitCode::Usage, texts::DumpIsFirmwareText(dump, file));
        return Usage(texts::DumpIsFirmwareText(dump, file).c_str());
    }
    if (json) {
        std::printf("%s\n", JsonLine()
                                .Add("file", file)
                                .Add("kind", KindName(image->fileKind))
                                .Add("size_bytes", image->sizeBytes)
                                .Add("row_count", image->rowCount)
                                .Add("last_row", image->lastRow)
                                .Add("sha256", WrittenDigest(*image))
                                .Text()
                                .c_str());
    } else {
        // The digest of the bytes a write sends: what the history will record for it.
        std::printf("kind: %s\nSizeBytes: %u\nRowCount: %u\nLastRow: %u\nsha256: %s\n",
                    KindName(image->fileKind), image->sizeBytes, image->rowCount, image->lastRow,
                    WrittenDigest(*image).c_str());
    }
    // The summary is already out here, so with --json a failed dump prints a second line, Fail's
    // result object.
    if (haveDump && !Dump(*image, dump))
        return Fail(json, file, ExitCode::FileRefused, "brandwick-cli image: cannot write " + dump);
    return ExitCode::Done;
}

}  // namespace brandwick::cli
