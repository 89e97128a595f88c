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

}  // namespace brandwick::texts
