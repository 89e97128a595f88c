/*
 * Turns port errors, write figures, verdicts and file names into finished Russian UTF-8 strings
 * that a caller can show as they are. Nothing is stored between calls, so the functions can be
 * called in any order. Longer messages are built from shorter ones: the port failure text hands
 * some cases to the missing, no-permission and cannot-open texts, and several functions start from
 * a constant in the header. Numbers with a decimal comma come from OneDecimal (integers) or
 * SecondsText (a double), while Printed serves the progress lines that need printf padding or
 * rounding. One function also recognises another's output by its opening words, so shared prefixes
 * and separators must change together.
 */
#include "text/texts.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace brandwick::texts {

std::string PortOpenFailureText(const PortOpenFailure& failure, const std::string& devicePath,
                                int32_t comNumber, const std::string& holderName) {
    // Tested before the switch because the sentences there name the port by devicePath, apart from
    // the known-holder one, which may show a COM number instead.
    if (devicePath.empty() || failure.error == PortOpenError::NoDevice)
        return "COM" + std::to_string(comNumber) + " не связан ни с одним устройством";
    switch (failure.error) {
        case PortOpenError::NoPermission:
            return PortNoPermissionText(devicePath);
        case PortOpenError::Missing:
            return PortMissingText(devicePath);
        case PortOpenError::Busy:
            // Both a positive PID and a name are needed to name the holder; with either one
            // lacking, the next return says only that another program has the port. With comNumber
            // 3, holder 812 and the name minicom the text reads "Порт COM3 занят программой
            // minicom (PID 812)".
            if (failure.holder > 0 && !holderName.empty())
                return "Порт " + (comNumber > 0 ? "COM" + std::to_string(comNumber) : devicePath) +
                       " занят программой " + holderName + " (PID " +
                       std::to_string(failure.holder) + ")";
            return "Порт " + devicePath + " занят другой программой";
        case PortOpenError::LockNotRegular:
            return "Порт " + devicePath + " занят: его файл блокировки не является обычным файлом";
        case PortOpenError::NotTerminal:
            return "Порт " + devicePath + " не является последовательным портом";
        case PortOpenError::BadUrl:
            return "Неверный адрес сетевого порта " + devicePath;
        case PortOpenError::Refused:
            return "Сервер " + devicePath + " отказал в соединении";
        case PortOpenError::UnknownHost:
            return "Узел сетевого порта " + devicePath + " не найден: " + failure.detail;
        case PortOpenError::NoAnswer:
            return "Сервер " + devicePath + " не ответил за время ожидания ответа";
        case PortOpenError::NoNegotiation:
            return "Сервер " + devicePath +
                   " не установил параметры линии (RFC 2217) за время ожидания ответа";
        case PortOpenError::NotComPort:
            return "Сервер " + devicePath +
                   " не поддерживает RFC 2217 и не установит скорость; если его порт уже "
                   "настроен, подойдёт tcp://";
        case PortOpenError::Closed:
            return "Сервер " + devicePath + " закрыл соединение";
        // NoDevice has already returned at the top. None and Other leave the switch for the
        // general sentence below, which reports the system's error.
        case PortOpenError::None:
        case PortOpenError::NoDevice:
        case PortOpenError::Other:
            break;
    }
    // Windows codes come with the system's words; errno has its own.
    const std::string words = failure.detail.empty()
                                  ? std::strerror(static_cast<int>(failure.systemError))
                                  : failure.detail;
    // The number is printed whichever source the words came from. On Linux, systemError 13 with an
    // empty detail gives "ошибка 13 (Permission denied)". The words were copied into a std::string
    // because a later strerror call may overwrite its buffer.
    return PortCannotOpenText(devicePath,
                              "ошибка " + std::to_string(failure.systemError) + " (" + words + ")");
}

std::string NetworkPortDescription(const std::string& hostPort) {
    return "сетевой порт " + hostPort;
}

std::string BadPortUrlText(const std::string& url, PortUrlProblem problem) {
    const char* why = "";
    // There is no default case, so compilers that check enum switches can point out a new
    // PortUrlProblem that has no wording yet.
    switch (problem) {
        case PortUrlProblem::Scheme:
        // None shares the wording of Scheme, so a call without a specific problem still tells the
        // user the two accepted forms.
        case PortUrlProblem::None:
            why = "нужно rfc2217://УЗЕЛ:ПОРТ или tcp://УЗЕЛ:ПОРТ";
            break;
        case PortUrlProblem::NoHost:
            why = "не указан узел";
            break;
        case PortUrlProblem::BadHost:
            why = "неверное имя или адрес узла";
            break;
        case PortUrlProblem::BareIpv6:
            why = "адрес IPv6 пишется в скобках, например tcp://[::1]:2000";
            break;
        case PortUrlProblem::NoPort:
            why = "не указан номер порта TCP";
            break;
        case PortUrlProblem::BadPort:
            why = "номер порта TCP — от 1 до 65535";
            break;
        case PortUrlProblem::Extra:
            why = "после номера порта ничего не пишется";
            break;
    }
    return "неверный адрес сетевого порта «" + url + "»: " + why;
}

std::string PortMissingText(const std::string& port) {
    return "Порт " + port + " отсутствует";
}

// The group is fixed as dialout here, and PortOpenFailureText relies on this wording.
// PortNoPermissionAdviceText takes the group as an argument instead.
std::string PortNoPermissionText(const std::string& port) {
    return "Нет прав на порт " + port + ": пользователь не в группе dialout";
}

std::string PortNoPermissionAdviceText(const std::string& port, const std::string& group) {
    // The group goes into both the reason and the command, so the two agree. In the command, -a
    // matters: usermod -G without it would replace the user's other supplementary groups. The new
    // login is needed because running sessions keep the groups they started with.
    return "Нет прав на порт " + port + ": пользователь не в группе " + group +
           "; добавьте себя в группу: sudo usermod -aG " + group +
           " $USER, затем войдите в систему заново";
}

std::string PortOwnerModeText(const std::string& port, const std::string& owner,
                              const std::string& group, unsigned mode) {
    std::string rights;
    // Shifts 6, 3 and 0 bring the owner, group and other bits in turn down to the lowest three,
    // where 4, 2 and 1 are read, write and execute. Mode 0640 gives rw-, r-- and ---, joined as
    // "rw-r-----".
    for (int shift = 6; shift >= 0; shift -= 3) {
        // The & binds tighter than the conditional, and += takes the whole conditional, so exactly
        // one character is added per bit.
        rights += (mode >> shift) & 4 ? 'r' : '-';
        rights += (mode >> shift) & 2 ? 'w' : '-';
        rights += (mode >> shift) & 1 ? 'x' : '-';
    }
    char octal[8];
    // The mask drops the file type bits that a stat mode carries: 0100600 becomes "0600". What
    // remains is at most four octal digits, so it fits the buffer with its terminator. Set-id and
    // sticky bits appear only in this number, not in the letters.
    std::snprintf(octal, sizeof octal, "%04o", mode & 07777);
    return "Нет прав на порт " + port + ": владелец " + owner + ", группа " + group + ", права " +
           rights + " (" + octal + "); членство в группе не поможет";
}

std::string PortCannotOpenText(const std::string& port, const std::string& why) {
    return "Не удалось открыть порт " + port + ": " + why;
}

std::string FirmwareCannotOpenText(const std::string& why) {
    // FirmwareFileRefusedText looks for this constant followed directly by a colon. With another
    // separator here it would no longer insert the file name. The constant is wrapped in
    // std::string because two C strings cannot be joined with +.
    return std::string(kFirmwareCannotOpen) + ": " + why;
}

// The pointer is appended as a C string, so it must not be null; the kHex constants in the header
// are meant for it.
std::string HexFaultText(uint32_t line, const char* what) {
    return "Ошибка в строке " + std::to_string(line) + " файла прошивки: " + what;
}

// Gives a phrase in the instrumental case that fits after "Прибор", as the silent and bootloader
// texts use it. PortInstrumentText words the same facts in the nominative, for the start of a
// line.
std::string InstrumentWho(bool bySerial, uint32_t address, const std::string& port) {
    return (bySerial ? "с серийным номером " : "с адресом ") + std::to_string(address) + " на " +
           port;
}

std::string InstrumentSilentText(const std::string& who) {
    return "Нет связи!!! Прибор " + who + " не отвечает: " + kSilentChecks;
}

std::string NoBootloaderText(const std::string& who) {
    return "Прибор " + who + ": загрузчик отсутствует";
}

std::string NoBootloaderEntryText(const std::string& who) {
    return "Прибор " + who + " не перешёл в загрузчик";
}

std::string NoApplicationStartText(const std::string& who) {
    return "Прибор " + who + " не перешёл в приложение";
}

std::string InterruptedWriteText(uint64_t bytes, uint64_t total) {
    return std::string(kInterrupted) + ": запись остановлена после " + std::to_string(bytes) +
           " из " + std::to_string(total) + " байт";
}

namespace {

// A quotient with one decimal, rounded half up, with the Russian decimal comma: 2,1.
std::string OneDecimal(uint64_t numerator, uint64_t denominator) {
    // Adding half the denominator before the division rounds half up without floating point: 2150
    // over 1000 gives (21500 + 500) / 1000 = 22 tenths, shown as "2,2". The denominator must not
    // be zero; callers pass 1000 or a product of a positive time.
    const uint64_t tenths = (numerator * 10 + denominator / 2) / denominator;
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
}

}  // namespace

WriteFigureLines WriteFigures(uint32_t bytes, uint32_t total, int64_t elapsedMs, uint32_t resent) {
    WriteFigureLines lines;
    lines.amount = "Записано " + std::to_string(bytes) + " из " + std::to_string(total) + " байт";
    const std::string resends = std::to_string(resent);
    // Guards the divisions below: the rate divides by the elapsed time and the estimate by the
    // bytes written. It also keeps a negative time from turning into a huge unsigned value in the
    // cast.
    if (bytes == 0 || elapsedMs <= 0) {
        lines.remaining = "Повторов: " + resends;
        return lines;
    }
    const auto elapsed = static_cast<uint64_t>(elapsedMs);
    // KiB per second: bytes * 1000 / (1024 * ms).
    lines.amount += " · " + OneDecimal(uint64_t{bytes} * 1000, 1024 * elapsed) + " КБ/с";
    // Unsigned subtraction would wrap to a huge number if more bytes were reported than the total,
    // so that case counts as nothing left.
    const uint64_t left = total > bytes ? total - bytes : 0;
    // At the rate so far, in whole seconds rounded up: "0 с" only once nothing is left.
    const uint64_t leftMs = (left * elapsed + bytes - 1) / bytes;
    // With 4096 of 32768 bytes after 2000 ms, 28672 bytes are left, which makes 14000 ms and "14
    // с". Both divisions round up, so even a single remaining byte gives at least 1 ms and
    // therefore "1 с".
    lines.remaining =
        "Осталось " + std::to_string((leftMs + 999) / 1000) + " с · повторов: " + resends;
    return lines;
}

std::string WriteDoneText(uint32_t bytes, int64_t elapsedMs) {
    // A negative time is replaced by 0 before the cast, which would otherwise make it enormous.
    // 17400 ms over 1000 gives "17,4".
    return "Записано " + std::to_string(bytes) + " байт за " +
           OneDecimal(static_cast<uint64_t>(elapsedMs < 0 ? 0 : elapsedMs), 1000) + " с";
}

namespace {

// printf into a string of any length: a rate printed with %.0f has no fixed width.
__attribute__((format(printf, 1, 2))) std::string Printed(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    // The text is formatted twice, first to measure and then to write. The first pass uses up its
    // va_list, so the copy has to be taken before it.
    std::va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // vsnprintf returns a negative size on a formatting error, and the result is then an empty
    // string.
    std::string out(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0)
        std::vsnprintf(out.data(), out.size() + 1, format, again);
    // A va_copy needs its own va_end, and this line is reached whether or not the second pass ran.
    va_end(again);
    return out;
}

}  // namespace

std::string UnknownCommandText(const std::string& command) {
    // Carries the program's name itself, unlike the usage errors after it, which are fragments
    // starting in lower case or with the option.
    return "brandwick-cli: неизвестная команда «" + command + "»";
}

std::string UnknownOptionText(const std::string& option) {
    return "неизвестный параметр " + option;
}

std::string UnknownArgumentText(const std::string& argument) {
    return "неизвестный аргумент " + argument;
}

std::string ExtraArgumentText(const std::string& argument) {
    return "лишний аргумент " + argument;
}

std::string BaudNeedsSpeedText(const std::string& speeds) {
    return "--baud: нужна одна из скоростей " + speeds;
}

std::string TraceIsFirmwareText(const std::string& trace, const std::string& firmware) {
    return "файл трассировки " + trace + " — это файл прошивки " + firmware + "; укажите другой";
}

std::string DumpIsFirmwareText(const std::string& dump, const std::string& firmware) {
    return "--dump " + dump + " — это файл прошивки " + firmware + "; укажите другой";
}

std::string OptionGivenTwiceText(const std::string& option) {
    return option + " указан дважды";
}

std::string AddressGivenTwiceText(uint32_t address) {
    return "--address: адрес " + std::to_string(address) + " указан дважды";
}

std::string BadPortNameText(const std::string& name) {
    return "неверное имя порта «" + name +
           "»: нужно COM1…COM255, полный путь к устройству, например /dev/ttyUSB0, или адрес "
           "сетевого порта rfc2217://УЗЕЛ:ПОРТ, tcp://УЗЕЛ:ПОРТ";
}

// Matches BadPortNameText except that no device path is offered, so a change to the accepted COM
// or URL forms concerns both.
std::string BadComPortNameText(const std::string& name) {
    return "неверное имя порта «" + name +
           "»: нужно COM1…COM255 или адрес сетевого порта rfc2217://УЗЕЛ:ПОРТ, tcp://УЗЕЛ:ПОРТ";
}

std::string BadComNumberText(const std::string& name) {
    return "Неверное имя порта: " + name + " (нужно COM<n>, n от 1 до 255, или путь /dev/...)";
}

std::string PortGivenTwiceText(const std::string& name) {
    return "порт " + name + " указан дважды";
}

std::string SamePortDeviceText(const std::string& first, const std::string& second,
                               const std::string& device) {
    return "порты " + first + " и " + second + " — одно и то же устройство " + device;
}

std::string NoBridgeFoundText(const std::string& found) {
    // An empty list gets its own words instead of a dangling "найдены порты:". With "COM1, COM3"
    // the middle part becomes "найдены порты: COM1, COM3".
    return "Порт не найден: автоматическое определение не нашло моста; " +
           (found.empty() ? std::string("порты не найдены") : "найдены порты: " + found) +
           " (укажите --port)";
}

std::string WriteProgressText(int percent, uint64_t bytes, uint64_t total, double bytesPerSecond,
                              double secondsLeft, bool aligned) {
    // Before the first acknowledged byte there is no rate to tell and nothing to estimate from.
    if (bytes == 0)
        return Printed(aligned ? "запись: %3d%%  0 из %llu байт" : "запись: %d%%  0 из %llu байт",
                       percent, static_cast<unsigned long long>(total));
    // Both formats must take the same arguments in the same order, since one list serves them.
    // Padding to three places keeps the figures after the percentage from shifting between 9%, 10%
    // and 100%. The casts are needed because %llu wants unsigned long long, while uint64_t is
    // unsigned long on some platforms.
    return Printed(aligned ? "запись: %3d%%  %llu из %llu байт  %.0f байт/с  осталось %.0f с"
                           : "запись: %d%%  %llu из %llu байт  %.0f байт/с  осталось %.0f с",
                   percent, static_cast<unsigned long long>(bytes),
                   static_cast<unsigned long long>(total), bytesPerSecond, secondsLeft);
}

std::string PortInstrumentText(const std::string& port, bool bySerial, uint32_t address) {
    return port + ", " + (bySerial ? "серийный номер " : "адрес ") + std::to_string(address);
}

std::string PortWriteProgressText(const std::string& port, bool bySerial, uint32_t address,
                                  int percent, uint64_t bytes, uint64_t total,
                                  double bytesPerSecond) {
    // There is no separate form for zero bytes as in WriteProgressText; the caller's rate is
    // printed as given.
    return PortInstrumentText(port, bySerial, address) +
           Printed(": запись %d%%  %llu из %llu байт  %.0f байт/с", percent,
                   static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(total),
                   bytesPerSecond);
}

std::string AtAddressText(uint32_t address, const std::string& message) {
    return "Адрес " + std::to_string(address) + ": " + message;
}

std::string LeftInBootloaderText(size_t count, const std::string& command) {
    // The noun and its participle change number together; a count of 0 takes the singular like 1.
    return std::string(count > 1 ? "Приборы оставлены" : "Прибор оставлен") +
           " в загрузчике; запустить приложение: " + command;
}

std::string IncompleteWriteText(const std::string& command) {
    return std::string(kIncompleteWrite) + ": " + command;
}

std::string LastWriteIncompleteText(const std::string& time, const std::string& command) {
    return "Последняя запись в этот прибор (" + time +
           ") не завершена: прошивка в приборе неполная; повторите запись: " + command;
}

std::string SwitchAppNeedsForceText(const std::string& time) {
    return "Последняя запись в этот прибор (" + time +
           ") не завершена: приложение в нём неполное. Запустить его всё же: --force";
}

std::string WaitingForReplyText(bool bySerial, uint32_t number, uint32_t baud) {
    return std::string("Ожидание ответа прибора (") + (bySerial ? "серийный номер " : "адрес ") +
           std::to_string(number) + ", " + std::to_string(baud) + " бит/с)…";
}

std::string SecondsText(double seconds) {
    // Negative, infinite, NaN and very large values become 0. NaN fails both comparisons. This has
    // to come before the cast, because converting a double outside the integer's range is
    // undefined.
    const double s = seconds > 0 && seconds < 1e9 ? seconds : 0;
    // Rounding comes before the split into whole and tenth, so a carry reaches the seconds: 59.96
    // gives 600 tenths and "60,0", while 17.24 gives 172 and "17,2".
    const auto tenths = static_cast<uint64_t>(s * 10 + 0.5);
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
}

std::string InstrumentVerdictText(const std::string& instrument, const std::string& verdict,
                                  double seconds, uint32_t resent, const std::string& reason) {
    std::string text = instrument + ": " + verdict + " за " + SecondsText(seconds) + " с";
    // Zero resends and an empty reason add nothing, so a plain success ends right after its time.
    if (resent != 0)
        text += ", повторов: " + std::to_string(resent);
    if (!reason.empty())
        text += " — " + reason;
    return text;
}

std::string RunSummaryText(const std::string& doneWord, size_t done, size_t failed,
                           double seconds) {
    // The word follows a count, so it should be one of the kSummary words; the kVerdict words
    // describe a single instrument.
    return "Итог: " + std::to_string(done) + " " + doneWord + ", " + std::to_string(failed) +
           " с ошибкой, всего " + SecondsText(seconds) + " с";
}

std::string FirmwareFileCannotOpenText(const std::string& file) {
    return std::string(kFirmwareCannotOpen) + " " + file;
}

std::string FirmwareFileRefusedText(const std::string& file, const std::string& why) {
    // With no reason given, the sentence names the file and ends there, without a colon.
    if (why.empty())
        return FirmwareFileCannotOpenText(file);
    // The colon is part of the match. A message that already has a file name after the constant,
    // such as the result of FirmwareFileCannotOpenText, does not match and is not given a second
    // name.
    const std::string opening = std::string(kFirmwareCannotOpen) + ":";
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. Other reasons, such as a file that is too large, are returned unchanged.
    if (why.rfind(opening, 0) != 0)
        return why;
    // Cutting one byte less than the prefix keeps its colon: "…прошивки: это папка" with fw.hex
    // becomes "…прошивки fw.hex: это папка". Sizes count bytes, and the colon is a single byte in
    // UTF-8.
    return std::string(kFirmwareCannotOpen) + " " + file + why.substr(opening.size() - 1);
}

std::string TraceCannotOpenText(const std::string& file, const std::string& why) {
    return "Не удалось открыть файл трассировки " + file + ": " + why;
}

std::string TraceWriteFailedText(const std::string& target, const std::string& why) {
    return "Не удалось записать трассировку в " + target + ": " + why;
}

std::string TraceCutText(const std::string& failure) {
    return failure + " (трассировка неполная)";
}

std::string StandardOutputFailedText(const std::string& why) {
    return "Не удалось записать в стандартный вывод: " + why;
}

std::string StandardOutputLostText(const std::string& why) {
    // Extends the plain failure text, so a change to that wording shows in both messages.
    return StandardOutputFailedText(why) + "; работа прервана";
}

std::string HistoryIsFirmwareText(const std::string& path) {
    return "Не удалось записать историю записей в " + path + ": это файл прошивки";
}

std::string HistoryLogIsFirmwareText(const std::string& log, const std::string& firmware) {
    return "файл истории записей " + log + " — это файл прошивки " + firmware + "; укажите другой";
}

std::string TraceStoppedForFirmwareText(const std::string& trace) {
    return "Трассировка остановлена: файл трассировки " + trace + " — это открытый файл прошивки";
}

std::string HistorySparedForFirmwareText(const std::string& log) {
    return "История записей не будет записана в " + log + ": это открытый файл прошивки";
}

std::string HistoryUnreadableText(const std::string& path, const std::string& why) {
    return "Не удалось прочитать историю записей " + path + ": " + why;
}

std::string HistoryDamagedLinesText(const std::string& path, size_t count) {
    // The count stands after a colon so that the noun keeps one form; placed before it, Russian
    // would need different endings for 1, 2 and 5.
    return "В истории записей " + path + " пропущено повреждённых строк: " + std::to_string(count);
}

}  // namespace brandwick::texts
