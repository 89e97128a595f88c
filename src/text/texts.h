#pragma once
// Every text the program shows, in one table: captions, states, boxes and reasons, and the
// command line's messages and help. Plain C++ (UTF-8) in the text library, so the window, the
// port control and the command line say the same things.
#include <cstddef>
#include <cstdint>
#include <string>

#include "text/port_open_error.h"
#include "text/port_url_problem.h"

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
// holder is named "COM<n>" when comNumber is above 0, else by its device path. A network port's
// devicePath is its URL.
std::string PortOpenFailureText(const PortOpenFailure& failure, const std::string& devicePath,
                                int32_t comNumber, const std::string& holderName = {});
// A network port in the lists ("сетевой порт host:2217"), where no COM<n>.description names it.
std::string NetworkPortDescription(const std::string& hostPort);
// A --port or BRANDWICK_PORT entry that is a malformed URL, and why.
std::string BadPortUrlText(const std::string& url, PortUrlProblem problem);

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
inline constexpr const char* kHexNotARecord = "текст вне записей (строка должна начинаться с «:»)";
inline constexpr const char* kHexUnknownType = "неизвестный тип записи (больше 05)";
std::string HexFaultText(uint32_t line, const char* what);

// The command line's endings of a job on one instrument. `who` names it: "с адресом 5 на COM3".
std::string InstrumentWho(bool bySerial, uint32_t address, const std::string& port);
// "Нет связи!!! Прибор … не отвечает: проверьте …", what to check in the same line.
std::string InstrumentSilentText(const std::string& who);
inline constexpr const char* kSilentChecks =
    "проверьте адрес прибора и скорость линии, кабель и питание прибора, драйвер моста USB-UART";
std::string NoBootloaderText(const std::string& who);  // "Прибор …: загрузчик отсутствует"
// The application kept running after being asked to enter its bootloader.
std::string NoBootloaderEntryText(const std::string& who);  // "Прибор … не перешёл в загрузчик"
std::string NoApplicationStartText(const std::string& who);  // "Прибор … не перешёл в приложение"
inline constexpr const char* kApplicationDidNotStart =
    "Приложение не запустилось: прибор остался в загрузчике";
inline constexpr const char* kInterrupted = "Прервано";
// "Прервано: запись остановлена на строке 12 из 73"
// "Прервано: запись остановлена после 1024 из 8192 байт"
std::string InterruptedWriteText(uint64_t bytes, uint64_t total);

// Ports as the command line names them: by the path or the COM name given.
std::string PortMissingText(const std::string& port);  // "Порт /dev/ttyUSB0 отсутствует"
// "Нет прав на порт /dev/ttyUSB0: пользователь не в группе dialout"
std::string PortNoPermissionText(const std::string& port);
// The same, with how to get the right: the command line's user can act on it. A port whose group
// has the right names that group ("uucp" on some systems).
std::string PortNoPermissionAdviceText(const std::string& port,
                                       const std::string& group = "dialout");
// A port whose group has no right (root's 0600): no group helps, so its owner and mode are told.
// "Нет прав на порт /dev/ttyS4: владелец root, группа root, права rw------- (0600); членство в
// группе не поможет"
std::string PortOwnerModeText(const std::string& port, const std::string& owner,
                              const std::string& group, unsigned mode);
// "Не удалось открыть порт /dev/ttyUSB0: Permission denied"
std::string PortCannotOpenText(const std::string& port, const std::string& why);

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

// The command line (brandwick-cli). Its own usage line frames these: "brandwick-cli write: …".
// Usage errors.
std::string UnknownCommandText(const std::string& command);  // "brandwick-cli: неизвестная …"
std::string UnknownOptionText(const std::string& option);  // "неизвестный параметр --x"
std::string UnknownArgumentText(const std::string& argument);  // "неизвестный аргумент x"
std::string ExtraArgumentText(const std::string& argument);  // "лишний аргумент x"
inline constexpr const char* kFileMissing = "не указан ФАЙЛ";
inline constexpr const char* kOneFileOnly = "нужен только один ФАЙЛ";
inline constexpr const char* kDumpGivenTwice = "--dump указан дважды";
inline constexpr const char* kDumpNeedsFile = "--dump: нужно имя файла";
inline constexpr const char* kPortNeedsName = "--port: нужно COM<n> или путь к устройству";
inline constexpr const char* kAddressNeedsNumber =
    "--address: нужно N (1..159) или список, например 1,3,7-9";
inline constexpr const char* kSerialNeedsNumber = "--serial: нужно N (1..16777215)";
std::string BaudNeedsSpeedText(const std::string& speeds);  // speeds: "2400, 4800, …"
inline constexpr const char* kTimeoutNeedsNumber = "--timeout-ms: нужно N (1..600000)";
inline constexpr const char* kEntryWaitNeedsNumber = "--entry-wait-ms: нужно N (1..600000)";
inline constexpr const char* kRetriesNeedsNumber = "--retries: нужно N (0..1000)";
inline constexpr const char* kLogNeedsFile = "--log: нужно имя файла";
inline constexpr const char* kTraceNeedsFile = "--trace: нужно имя файла или -";
inline constexpr const char* kTraceOnePortOnly = "--trace: только с одним портом";
inline constexpr const char* kAddressOrSerial = "--address и --serial исключают друг друга";
inline constexpr const char* kVerboseOrQuiet = "-v и -q исключают друг друга";
inline constexpr const char* kSwitchNeedsTarget = "нужно app или boot";
std::string OptionGivenTwiceText(const std::string& option);  // "--port указан дважды"
std::string AddressGivenTwiceText(uint32_t address);  // "--address: адрес 1 указан дважды"
inline constexpr const char* kHistoryLastNeedsCount = "--last требует число строк N (1..999999999)";
inline constexpr const char* kHistoryLogNeedsFile = "--log требует имя файла";
// "файл трассировки t.txt — это файл прошивки fw.hex; укажите другой"
std::string TraceIsFirmwareText(const std::string& trace, const std::string& firmware);
// "--dump v.hex — это файл прошивки v.hex; укажите другой"
std::string DumpIsFirmwareText(const std::string& dump, const std::string& firmware);

// Port messages of the command line.
std::string BadPortNameText(const std::string& name);     // a --port or BRANDWICK_PORT entry
std::string BadComNumberText(const std::string& name);    // "COM0", "COM256", "COMx"
std::string BadComPortNameText(const std::string& name);  // Windows: not COM1..COM255
std::string PortGivenTwiceText(const std::string& name);  // "порт COM3 указан дважды"
// "порты COM3 и /dev/ttyUSB0 — одно и то же устройство /dev/ttyUSB0"
std::string SamePortDeviceText(const std::string& first, const std::string& second,
                               const std::string& device);
// No bridge to pick: `found` lists the ports there are ("COM1, COM3"), "" when none.
std::string NoBridgeFoundText(const std::string& found);
inline constexpr const char* kPortsNotFound = "Порты не найдены";

// Write and history messages of the command line.
inline constexpr const char* kEnteringBootloader = "Вход в загрузчик…";
// After the progress figures once every chunk is confirmed by a poll.
inline constexpr const char* kConfirmingChunks = "  (каждый блок подтверждается опросом)";
// One write's progress; `aligned` pads the percentage for a terminal line that is rewritten.
std::string WriteProgressText(int percent, uint64_t bytes, uint64_t total, double bytesPerSecond,
                              double secondsLeft, bool aligned);
// One instrument of a run on several ports: "COM3, адрес 5" or "COM3, серийный номер 77".
std::string PortInstrumentText(const std::string& port, bool bySerial, uint32_t address);
// "COM3, адрес 5: запись 40%  4096 из 10240 байт  512 байт/с"
std::string PortWriteProgressText(const std::string& port, bool bySerial, uint32_t address,
                                  int percent, uint64_t bytes, uint64_t total,
                                  double bytesPerSecond);
std::string AtAddressText(uint32_t address, const std::string& message);  // "Адрес 5: …"
// "Прибор оставлен в загрузчике; запустить приложение: brandwick-cli switch app …"
std::string LeftInBootloaderText(size_t count, const std::string& command);
// A write that did not end leaves a half-written application: only writing again helps.
inline constexpr const char* kIncompleteWrite =
    "Запись не завершена: прошивка в приборе неполная; повторите запись";
// kIncompleteWrite + ": brandwick-cli write FILE --port … --address …"
std::string IncompleteWriteText(const std::string& command);
// What a poll says of an instrument whose last write (at `time`, UTC) did not end.
std::string LastWriteIncompleteText(const std::string& time, const std::string& command);
// Why `switch app` wants --force on such an instrument.
std::string SwitchAppNeedsForceText(const std::string& time);
// Shown on a terminal until the instrument's first reply: "Ожидание ответа прибора (адрес 5,
// 9600 бит/с)…"
std::string WaitingForReplyText(bool bySerial, uint32_t number, uint32_t baud);
// One instrument of a run on several ports or addresses, as soon as it has finished:
// "COM5, адрес 3: записан за 17,2 с, повторов: 1"; a failure adds its reason.
std::string InstrumentVerdictText(const std::string& instrument, const std::string& verdict,
                                  double seconds, uint32_t resent, const std::string& reason);
// The end of such a run: "Итог: 2 записано, 1 с ошибкой, всего 17,2 с"
std::string RunSummaryText(const std::string& doneWord, size_t done, size_t failed, double seconds);
// The word for one instrument's result in the verdict of a run.
inline constexpr const char* kVerdictWritten = "записан";
inline constexpr const char* kVerdictAnswered = "ответил";
inline constexpr const char* kVerdictSwitched = "переключён";
inline constexpr const char* kVerdictFileRefused = "файл не принят";
inline constexpr const char* kVerdictUsage = "ошибка в команде";
inline constexpr const char* kVerdictPortBusy = "порт занят";
inline constexpr const char* kVerdictNoPort = "нет порта";
inline constexpr const char* kVerdictNoReply = "нет ответа";
inline constexpr const char* kVerdictLinkLost = "связь потеряна";
inline constexpr const char* kVerdictDataRefused = "данные не приняты";
inline constexpr const char* kVerdictInterrupted = "прерван";
// The summary's count of the instruments that succeeded, by command.
inline constexpr const char* kSummaryWritten = "записано";
inline constexpr const char* kSummaryAnswered = "ответили";
inline constexpr const char* kSummarySwitched = "переключено";
// The verdict table's two times: the write alone, and the whole run of the instrument.
inline constexpr const char* kWriteSecondsHeading = "запись, с";
inline constexpr const char* kTotalSecondsHeading = "всего, с";
// Seconds with one decimal and the Russian decimal comma: "17,2".
std::string SecondsText(double seconds);
std::string FirmwareFileCannotOpenText(const std::string& file);  // names the file
// The loader's reason for refusing `file`, with the file named where it could not be opened:
// "Не удалось открыть файл прошивки fw.hex: файл не найден".
std::string FirmwareFileRefusedText(const std::string& file, const std::string& why);
std::string TraceCannotOpenText(const std::string& file, const std::string& why);
// Why a FIFO named as a trace is refused: opening it would wait for a reader.
inline constexpr const char* kFifoWithoutReader = "канал (FIFO) никто не читает";
// The trace's file, or kStandardError for "-".
std::string TraceWriteFailedText(const std::string& target, const std::string& why);
inline constexpr const char* kStandardError = "стандартный поток ошибок";
std::string TraceCutText(const std::string& failure);  // "… (трассировка неполная)"
std::string StandardOutputFailedText(const std::string& why);
std::string StandardOutputLostText(const std::string& why);  // also: the run stops
std::string HistoryIsFirmwareText(const std::string& path);  // --log names the firmware file

// The window's start: its usage, and a trace or history that names the firmware file to open.
inline constexpr const char* kWindowUsage =
    "usage: brandwick [--trace FILE|-] [--log FILE] [FIRMWARE]";
// "файл истории записей h.jsonl — это файл прошивки fw.bin; укажите другой"
std::string HistoryLogIsFirmwareText(const std::string& log, const std::string& firmware);
// A firmware file opened later that is the trace's or the history's file: that one stops.
// "Трассировка остановлена: файл трассировки t.bin — это открытый файл прошивки"
std::string TraceStoppedForFirmwareText(const std::string& trace);
// "История записей не будет записана в h.bin: это открытый файл прошивки"
std::string HistorySparedForFirmwareText(const std::string& log);
inline constexpr const char* kHistoryEmpty = "История записей пуста";
inline constexpr const char* kHistoryNoFolder =
    "Файл истории записей не найден: не заданы HOME и XDG_STATE_HOME";
std::string HistoryUnreadableText(const std::string& path, const std::string& why);
inline constexpr const char* kHistoryNotRegular = "это не обычный файл";
std::string HistoryDamagedLinesText(const std::string& path, size_t count);

}  // namespace brandwick::texts
