#pragma once
// Every Russian text the program shows, in one table: captions, states, boxes and reasons.
// Plain C++ (UTF-8) in the text library, so the window, the port control and the command line
// say the same things.
#include <cstdint>
#include <string>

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
// The program holding a busy port: the PID in its lock file and the process's name; a PID of 0
// or an empty name is unknown.
struct PortHolder {
    int pid = 0;
    std::string name;
};
// Why a port could not be opened, for the tool tip of the port state (errno of the open; ENOTTY:
// no terminal, ENOLCK: its lock file is no regular file). A busy port with a known holder is
// named "COM<n>" when comNumber is above 0, else by its device path.
std::string PortOpenFailureText(int error, const std::string& devicePath, int32_t comNumber,
                                const PortHolder& holder = {});

// Progress window and boxes.
inline constexpr const char* kProgramWriteCaption = "Запись памяти программ";
inline constexpr const char* kAttention = "ВНИМАНИЕ!!!";
inline constexpr const char* kLinkLost = "Связь потеряна";
inline constexpr const char* kDataRefused = "Прибор не принял данные";
inline constexpr const char* kSorry = "Извините";
inline constexpr const char* kNotImplemented = "Функция не реализована";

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
