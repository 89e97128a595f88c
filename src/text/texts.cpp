#include "text/texts.h"

#include <cerrno>
#include <cstring>

namespace brandwick::texts {

std::string PortOpenFailureText(int error, const std::string& devicePath, int32_t comNumber,
                                const PortHolder& holder) {
    if (devicePath.empty())
        return "COM" + std::to_string(comNumber) + " не связан ни с одним устройством";
    switch (error) {
        case EACCES:
        case EPERM:
            return "Нет прав на порт " + devicePath + ": пользователь не в группе dialout";
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return "Порт " + devicePath + " отсутствует";
        case EBUSY:
            if (holder.pid > 0 && !holder.name.empty())
                return "Порт " + (comNumber > 0 ? "COM" + std::to_string(comNumber) : devicePath) +
                       " занят программой " + holder.name + " (PID " + std::to_string(holder.pid) +
                       ")";
            return "Порт " + devicePath + " занят другой программой";
        case ENOLCK:
            return "Порт " + devicePath + " занят: его файл блокировки не является обычным файлом";
        case ENOTTY:
            return "Порт " + devicePath + " не является последовательным портом";
        default:
            return "Не удалось открыть порт " + devicePath + ": ошибка " + std::to_string(error) +
                   " (" + std::strerror(error) + ")";
    }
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
