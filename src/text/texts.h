#pragma once
// Every Russian text the program shows, in one table: captions, states, boxes and reasons.
// Plain C++ (UTF-8) in the text library, so the window, the port control and the command line
// say the same things.
#include <cstdint>
#include <string>

#include "text/port_open_error.h"

namespace brandwick::texts {

// Pages.
inline constexpr const char* kWorkPage = "Работа";
inline constexpr const char* kSettingsPage = "Настройка";
inline constexpr const char* kWorkPageHint = "Работа с прибором";
inline constexpr const char* kSettingsPageHint = "Настройка параметров";

// Poll buttons.
inline constexpr const char* kStartByAddress = "Начать опрос по сетевому адресу";
inline constexpr const char* kStopByAddress = "Остановить опрос по сетевому адресу";
inline constexpr const char* kStartBySerial = "Начать опрос по серийному номеру";
inline constexpr const char* kStopBySerial = "Остановить опрос по серийному номеру";

// Section button and label, version labels.
inline constexpr const char* kOtherSection = "Перейти в другую секцию программы";
inline constexpr const char* kGoToApplication = "Перейти в приложение";
inline constexpr const char* kGoToBootloader = "Перейти в загрузчик";
inline constexpr const char* kAsking = "??????";
inline constexpr const char* kInBootloader = " в загрузчике";
inline constexpr const char* kInApplication = " в приложении";
inline constexpr const char* kNoLink = " Нет связи!!!";
inline constexpr const char* kNoBootloader = " Загрузчик отсутствует";

// Port state.
inline constexpr const char* kPortOpen = "открыт";
inline constexpr const char* kPortUnavailable = "недоступен!!!";
inline constexpr const char* kPortNotFound = "НЕ НАЙДЕН";
inline constexpr const char* kNoPorts = "НЕТ ПОРТОВ";
// Why a port could not be opened, for the tool tip of the port state. A busy port with a known
// holder is named "COM<n>" when comNumber is above 0, else by its device path.
std::string PortOpenFailureText(const PortOpenFailure& failure, const std::string& devicePath,
                                int32_t comNumber, const std::string& holderName = {});

// Progress window and boxes.
inline constexpr const char* kProgramWriteCaption = "Запись памяти программ";
inline constexpr const char* kAttention = "ВНИМАНИЕ!!!";
inline constexpr const char* kLinkLost = "Связь потеряна";
inline constexpr const char* kDataRefused = "Прибор не принял данные";
inline constexpr const char* kSorry = "Извините";
inline constexpr const char* kNotImplemented = "Функция не реализована";

// Firmware files: why one is refused.
inline constexpr const char* kFirmwareTooLarge =
    "Файл прошивки больше памяти прибора (1024000 байт)";
inline constexpr const char* kFirmwareHexTooLarge = "Файл прошивки слишком велик (больше 64 МиБ)";
inline constexpr const char* kFirmwareNoData = "В файле прошивки нет данных для записи";
inline constexpr const char* kFirmwareNoRecords = "В файле прошивки нет записей Intel HEX";
inline constexpr const char* kFirmwareUnknownKind =
    "Неизвестный тип файла прошивки (нужен .hex или .bin)";
inline constexpr const char* kFirmwareNotFound = "файл не найден";
inline constexpr const char* kFirmwareNoReadRight = "нет прав на чтение";
inline constexpr const char* kFirmwareIsFolder = "это папка";
inline constexpr const char* kFirmwareNotRegular = "это не обычный файл";
inline constexpr const char* kFirmwareReadError = "ошибка чтения";
inline constexpr const char* kFirmwareNoMemory = "недостаточно памяти";
inline constexpr const char* kFirmwareCannotOpen = "Не удалось открыть файл прошивки";
// "Не удалось открыть файл прошивки: это папка"
std::string FirmwareCannotOpenText(const std::string& why);
// A faulty Intel HEX record: "Ошибка в строке 12 файла прошивки: неверная контрольная сумма".
inline constexpr const char* kHexBadDigit = "недопустимый символ в записи";
inline constexpr const char* kHexCutShort = "запись короче своей длины";
inline constexpr const char* kHexChecksum = "неверная контрольная сумма";
inline constexpr const char* kHexBadLength = "неверная длина записи адреса";
std::string HexFaultText(uint32_t line, const char* what);

// The command line's endings of a job on one instrument. `who` names it: "с адресом 5 на COM3".
std::string InstrumentWho(bool bySerial, uint32_t address, int32_t comNumber);
std::string InstrumentSilentText(const std::string& who);  // "Нет связи!!! Прибор … не отвечает"
std::string NoBootloaderText(const std::string& who);  // "Прибор …: загрузчик отсутствует"
std::string NoApplicationStartText(const std::string& who);  // "Прибор … не перешёл в приложение"
inline constexpr const char* kApplicationDidNotStart =
    "Приложение не запустилось: прибор остался в загрузчике";
inline constexpr const char* kInterrupted = "Прервано";
// "Прервано: запись остановлена на строке 12 из 73"
std::string InterruptedWriteText(uint32_t row, uint32_t rows);

// Window title (the version follows), open dialogs, and the controls' captions and hints by
// their control names.
inline constexpr const char* kComPortTestLabelCaption = "COM порт";
inline constexpr const char* kComPortTestHint = "Номер COM порта";
inline constexpr const char* kComPortTestUnAvailableCaption = "открыт";
inline constexpr const char* kAutoDetectionLabelCaption = "Автоопределение";
inline constexpr const char* kAutoDetectionLabelHint = "Включено автоопределение USB портов";
inline constexpr const char* kNetAddressLabelCaption = "Сетевой адрес:";
inline constexpr const char* kNetAddressCaption = "Сетевой адрес";
inline constexpr const char* kNetAddressHint = "Сетевой адрес прибора, десятичный";
inline constexpr const char* kSerialNumberLabelCaption = "Заводской номер:";
inline constexpr const char* kSerialNumberCaption = "Заводской номер";
inline constexpr const char* kSerialNumberHint = "Заводской номер прибора, десятичный";
inline constexpr const char* kRequestAddressCaption = "Начать опрос по сетевому адресу";
inline constexpr const char* kRequestAddressHint = "Начать/остановить опрос по сетевому адресу";
inline constexpr const char* kRequestSerialCaption = "Начать опрос по серийному номеру";
inline constexpr const char* kRequestSerialHint = "Начать/остановить опрос по серийному номеру";
inline constexpr const char* kBootLoaderSoftVersionLabelCaption = "Версия ПО загрузчика:";
inline constexpr const char* kBootLoaderSoftVersionCaption = "Версия ПО загрузчика";
inline constexpr const char* kBootLoaderSoftVersionHint = "Версия ПО загрузчика";
inline constexpr const char* kApplicationSoftVersionLabelCaption = "Версия ПО приложения:";
inline constexpr const char* kApplicationSoftVersionCaption = "Версия ПО приложения";
inline constexpr const char* kApplicationSoftVersionHint = "Версия ПО приложения";
inline constexpr const char* kChangeProgrammSectionCaption = "Перейти в другую секцию программы";
inline constexpr const char* kChangeProgrammSectionHint = "Перейти в другую секцию программы";
inline constexpr const char* kWeAreInLabelCaption = "Мы сейчас находимся:";
inline constexpr const char* kWeAreInCaption = "Мы сейчас находимся";
inline constexpr const char* kWeAreInHint = "В какой секции программы мы находимся";
inline constexpr const char* kOpenProgFileCaption = "Открыть файл прошивки";
inline constexpr const char* kOpenProgFileHint = "Открыть файл с прошивкой (память программ)";
inline constexpr const char* kProgFileCaption = "Файл прошивки (программа)";
inline constexpr const char* kProgFileHint = "Файл прошивки (программа)";
inline constexpr const char* kOpenDataFileCaption = "Открыть файл данных";
inline constexpr const char* kOpenDataFileHint = "Открыть файл с данными (память данных)";
inline constexpr const char* kDataFileCaption = "Файл данных";
inline constexpr const char* kDataFileHint = "Файл данных";
inline constexpr const char* kWriteProgCaption = "Записать программу";
inline constexpr const char* kWriteProgHint = "Запись памяти программ";
inline constexpr const char* kWriteDataCaption = "Записать данные";
inline constexpr const char* kWriteDataHint = "Запись памяти данных";
inline constexpr const char* kComPortNumberLabelCaption = "Номер COM порта:";
inline constexpr const char* kComPortNumberBoxHint = "Изменить номер COM порта";
inline constexpr const char* kComPortBaudRateLabelCaption = "Скорость COM порта:";
inline constexpr const char* kComPortBaudRateBoxHint = "Изменить скорость COM порта";
inline constexpr const char* kNastrComGroupBoxCaption = "Порт";
inline constexpr const char* kNastrComGroupBoxHint = "Номер COM порта";
inline constexpr const char* kNastrComBaudRateGroupBoxCaption = "Скорость обмена";
inline constexpr const char* kNastrComBaudRateGroupBoxHint = "Скорость работы COM порта";
inline constexpr const char* kNastrUsbPortsOnlyCheckBoxCaption = "Только USB-порты";
inline constexpr const char* kNastrUsbPortsOnlyCheckBoxHint = "Используем только USB-порты";
inline constexpr const char* kNastrUSBPortsAutoDetectionCheckBoxCaption =
    "Автоопределение USB-порта Вельтрикс";
inline constexpr const char* kNastrUSBPortsAutoDetectionCheckBoxHint =
    "Автоматически находим USB-порт";
inline constexpr const char* kProgFileDialogTitle = "Открыть файл прошивки (память программ)";
inline constexpr const char* kProgFileDialogFilter = "Файлы прошивок (*.hex;*.bin) (*.HEX *.BIN)";
inline constexpr const char* kDataFileDialogTitle = "Открыть файл данных (память данных)";
inline constexpr const char* kDataFileDialogFilter = "Файлы данных (*.hex;*.bin) (*.HEX *.BIN)";
inline constexpr const char* kWindowTitle = "Brandwick, версия ";
// The application object's own name: it has always said 1.3, one step behind the window title.
inline constexpr const char* kApplicationName = "Brandwick, версия 1.3";
inline constexpr const char* kProcessStageLabelCaption = "Завершено, %:";
inline constexpr const char* kProcessStageHint = "Степень завершения процесса";
inline constexpr const char* kCancelCaption = "Отмена";
inline constexpr const char* kCancelHint = "Прервать операцию записи";

// A program write's figures: bytes written of the image's, the rate and the time left since the
// write's start (elapsedMs; the rate and the time left are left out until bytes have gone), the
// chunks sent again; the progress window shows them in two lines.
struct WriteFigureLines {
    std::string amount;     // "Записано 4096 из 32768 байт · 2,1 КБ/с"
    std::string remaining;  // "Осталось 14 с · повторов: 0"
};
WriteFigureLines WriteFigures(uint32_t bytes, uint32_t total, int64_t elapsedMs, uint32_t resent);
// The work page's note after a completed write: "Записано 32768 байт за 17,4 с".
std::string WriteDoneText(uint32_t bytes, int64_t elapsedMs);

}  // namespace brandwick::texts
