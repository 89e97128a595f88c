#include "text/texts.h"

#include <cstring>

namespace brandwick::texts {

std::string PortOpenFailureText(const PortOpenFailure& failure, const std::string& devicePath,
                                int32_t comNumber, const std::string& holderName) {
    if (devicePath.empty() || failure.error == PortOpenError::NoDevice)
        return "COM" + std::to_string(comNumber) + " не связан ни с одним устройством";
    switch (failure.error) {
        case PortOpenError::NoPermission:
            return "Нет прав на порт " + devicePath + ": пользователь не в группе dialout";
        case PortOpenError::Missing:
            return "Порт " + devicePath + " отсутствует";
        case PortOpenError::Busy:
            if (failure.holder > 0 && !holderName.empty())
                return "Порт " + (comNumber > 0 ? "COM" + std::to_string(comNumber) : devicePath) +
                       " занят программой " + holderName + " (PID " +
                       std::to_string(failure.holder) + ")";
            return "Порт " + devicePath + " занят другой программой";
        case PortOpenError::LockNotRegular:
            return "Порт " + devicePath + " занят: его файл блокировки не является обычным файлом";
        case PortOpenError::NotTerminal:
            return "Порт " + devicePath + " не является последовательным портом";
        case PortOpenError::None:
        case PortOpenError::NoDevice:
        case PortOpenError::Other:
            break;
    }
    return "Не удалось открыть порт " + devicePath + ": ошибка " +
           std::to_string(failure.systemError) + " (" + std::strerror(failure.systemError) + ")";
}

std::string FirmwareCannotOpenText(const std::string& why) {
    return std::string(kFirmwareCannotOpen) + ": " + why;
}

std::string HexFaultText(uint32_t line, const char* what) {
    return "Ошибка в строке " + std::to_string(line) + " файла прошивки: " + what;
}

std::string InstrumentWho(bool bySerial, uint32_t address, int32_t comNumber) {
    return (bySerial ? "с серийным номером " : "с адресом ") + std::to_string(address) + " на COM" +
           std::to_string(comNumber);
}

std::string InstrumentSilentText(const std::string& who) {
    return "Нет связи!!! Прибор " + who + " не отвечает";
}

std::string NoBootloaderText(const std::string& who) {
    return "Прибор " + who + ": загрузчик отсутствует";
}

std::string NoApplicationStartText(const std::string& who) {
    return "Прибор " + who + " не перешёл в приложение";
}

std::string InterruptedWriteText(uint32_t row, uint32_t rows) {
    return std::string(kInterrupted) + ": запись остановлена на строке " + std::to_string(row) +
           " из " + std::to_string(rows);
}

namespace {

// A quotient with one decimal, rounded half up, with the Russian decimal comma: 2,1.
std::string OneDecimal(uint64_t numerator, uint64_t denominator) {
    const uint64_t tenths = (numerator * 10 + denominator / 2) / denominator;
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
}

}  // namespace

WriteFigureLines WriteFigures(uint32_t bytes, uint32_t total, int64_t elapsedMs, uint32_t resent) {
    WriteFigureLines lines;
    lines.amount = "Записано " + std::to_string(bytes) + " из " + std::to_string(total) + " байт";
    const std::string resends = std::to_string(resent);
    if (bytes == 0 || elapsedMs <= 0) {
        lines.remaining = "Повторов: " + resends;
        return lines;
    }
    const auto elapsed = static_cast<uint64_t>(elapsedMs);
    // KiB per second: bytes * 1000 / (1024 * ms).
    lines.amount += " · " + OneDecimal(uint64_t{bytes} * 1000, 1024 * elapsed) + " КБ/с";
    const uint64_t left = total > bytes ? total - bytes : 0;
    // At the rate so far, in whole seconds rounded up: "0 с" only once nothing is left.
    const uint64_t leftMs = (left * elapsed + bytes - 1) / bytes;
    lines.remaining =
        "Осталось " + std::to_string((leftMs + 999) / 1000) + " с · повторов: " + resends;
    return lines;
}

std::string WriteDoneText(uint32_t bytes, int64_t elapsedMs) {
    return "Записано " + std::to_string(bytes) + " байт за " +
           OneDecimal(static_cast<uint64_t>(elapsedMs < 0 ? 0 : elapsedMs), 1000) + " с";
}

}  // namespace brandwick::texts
