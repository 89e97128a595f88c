#pragma once
// Every Russian text the program shows, in one table: captions, states, boxes and reasons.
// Plain C++ (UTF-8), so the window and the command line say the same things.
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

// Progress window and boxes.
inline constexpr const char* kProgramWriteCaption = "Запись памяти программ";
inline constexpr const char* kAttention = "ВНИМАНИЕ!!!";
inline constexpr const char* kLinkLost = "Связь потеряна";
inline constexpr const char* kDataRefused = "Прибор не принял данные";
inline constexpr const char* kSorry = "Извините";
inline constexpr const char* kNotImplemented = "Функция не реализована";

}  // namespace brandwick::texts
