/*
 * Holds the main window's control table as compile-time data and answers lookups over it.
 * WindowLayout hands out the whole table, PlaceOf gives one entry by name, and EffectivePixelSize
 * climbs from a control through its parent names until an entry sets a font size. The two lookups
 * by name share one linear search and differ in how they take an unknown name: PlaceOf ends the
 * program, while EffectivePixelSize returns 0. Parents are linked by name alone, so renaming a
 * container means changing the parent column of each row it holds.
 */
#include "app/window_layout.h"

#include <cstdlib>
#include <iterator>

namespace brandwick {

namespace {

using K = ControlKind;
// An absent background, distinct from Colour::ButtonFace, which is a colour like the others in
// that column.
constexpr auto kNone = std::nullopt;
constexpr auto kWhite = Colour::White;
constexpr auto kYellow = Colour::Yellow;

// clang-format off
constexpr ControlPlace kPlaces[] = {
    {"MainTab",                    "MainForm", K::Tab,          0,  14, 650, 702, 19, false, kNone},
    {"WorkPage",                   "MainTab",  K::Page,         0,   0,   0,   0, 15, false, kNone},
    {"ComPortTestLabel",           "WorkPage", K::Label,        2,   8, 162,  20,  0, false, kYellow},
    {"ComPortTest",                "WorkPage", K::CentredLabel, 174, 8,  41,  20,  0, false, kWhite},
    {"ComPortTestUnAvailable",     "WorkPage", K::Label,        223, 8, 187,  20,  0, false, Colour::ButtonFace},
    {"TestButton_1",               "WorkPage", K::Button,       284, 8, 122,  20,  0, false, kNone},
    {"AutoDetectionLabel",         "WorkPage", K::CentredLabel, 416, 7, 215,  20,  0, false, kYellow},
    {"NetAddressLabel",            "WorkPage", K::Label,        2,  41, 161,  20,  0, false, kYellow},
    {"NetAddress",                 "WorkPage", K::Edit,         169, 37, 138, 24,  0, false, kWhite},
    {"SerialNumberLabel",          "WorkPage", K::Label,        320, 41, 162, 20,  0, false, kYellow},
    {"SerialNumber",               "WorkPage", K::Edit,         488, 37, 138, 24,  0, false, kWhite},
    {"RequestAddress",             "WorkPage", K::HandButton,   2,  78, 629,  24,  0, false, kNone},
    {"RequestSerial",              "WorkPage", K::HandButton,   0, 117, 630,  24,  0, false, kNone},
    {"BootLoaderSoftVersionLabel", "WorkPage", K::Label,        2, 148, 273,  20,  0, false, kYellow},
    {"BootLoaderSoftVersion",      "WorkPage", K::Label,        284, 148, 347, 20, 0, false, kWhite},
    {"ApplicationSoftVersionLabel","WorkPage", K::Label,        2, 180, 273,  21,  0, false, kYellow},
    {"ApplicationSoftVersion",     "WorkPage", K::Label,        284, 180, 347, 21, 0, false, kWhite},
    {"ChangeProgrammSection",      "WorkPage", K::HandButton,   0, 215, 630,  24,  0, false, kNone},
    {"WeAreInLabel",               "WorkPage", K::Label,        2, 251, 273,  20,  0, false, kYellow},
    {"WeAreIn",                    "WorkPage", K::Label,        284, 251, 347, 20, 0, false, kWhite},
    {"OpenProgFile",               "WorkPage", K::HandButton,   0, 286, 630,  24,  0, false, kNone},
    {"ProgFile",                   "WorkPage", K::Label,        0, 319, 630,  20,  0, false, kWhite},
    {"OpenDataFile",               "WorkPage", K::HandButton,   0, 345, 630,  24,  0, false, kNone},
    {"DataFile",                   "WorkPage", K::Label,        0, 377, 630,  20,  0, false, kWhite},
    {"WriteProg",                  "WorkPage", K::HandButton,   0, 416, 630,  28,  0, false, kNone},
    {"WriteData",                  "WorkPage", K::HandButton,   0, 462, 630,  28,  0, false, kNone},
    // The test grid, hidden, numbered down each column.
    {"Label1",  "WorkPage", K::Label,   0, 527, 98, 16, 0, false, kWhite},
    {"Label2",  "WorkPage", K::Label,   0, 546, 98, 16, 0, false, kWhite},
    {"Label3",  "WorkPage", K::Label,   0, 566, 98, 16, 0, false, kWhite},
    {"Label4",  "WorkPage", K::Label,   0, 585, 98, 16, 0, false, kWhite},
    {"Label5",  "WorkPage", K::Label, 111, 527, 98, 16, 0, false, kWhite},
    {"Label6",  "WorkPage", K::Label, 111, 546, 98, 16, 0, false, kWhite},
    {"Label7",  "WorkPage", K::Label, 111, 566, 98, 16, 0, false, kWhite},
    {"Label8",  "WorkPage", K::Label, 111, 585, 98, 16, 0, false, kWhite},
    {"Label9",  "WorkPage", K::Label, 221, 527, 98, 16, 0, false, kWhite},
    {"Label10", "WorkPage", K::Label, 221, 546, 98, 16, 0, false, kWhite},
    {"Label11", "WorkPage", K::Label, 221, 566, 98, 16, 0, false, kWhite},
    {"Label12", "WorkPage", K::Label, 221, 585, 98, 16, 0, false, kWhite},
    {"Label13", "WorkPage", K::Label, 332, 527, 98, 16, 0, false, kWhite},
    {"Label14", "WorkPage", K::Label, 332, 546, 98, 16, 0, false, kWhite},
    {"Label15", "WorkPage", K::Label, 332, 566, 98, 16, 0, false, kWhite},
    {"Label16", "WorkPage", K::Label, 332, 585, 98, 16, 0, false, kWhite},
    {"Label17", "WorkPage", K::Label, 442, 527, 98, 16, 0, false, kWhite},
    {"Label18", "WorkPage", K::Label, 442, 546, 98, 16, 0, false, kWhite},
    {"Label19", "WorkPage", K::Label, 442, 566, 98, 16, 0, false, kWhite},
    {"Label20", "WorkPage", K::Label, 442, 585, 98, 16, 0, false, kWhite},
    // The note of the last completed write, in the gap between the two write buttons.
    {"WriteDone", "WorkPage", K::CentredLabel, 0, 445, 630, 16, 13, false, kNone},

    {"SettingsPage",               "MainTab",          K::Page,  0,  0,   0,   0,  0, false, kNone},
    {"NastrComGroupBox",           "SettingsPage",     K::Group, 8,  8, 309, 188, 16, true,  kNone},
    {"ComPortNumberLabel",         "NastrComGroupBox", K::Label, 7, 33, 292,  19,  0, false, kYellow},
    {"ComPortNumberBox",           "NastrComGroupBox", K::Combo, 7, 65, 292,  24,  0, false, kNone},
    {"NastrUsbPortsOnlyCheckBox",  "NastrComGroupBox", K::Check, 7, 111, 292, 26,  0, false, kNone},
    {"NastrUSBPortsAutoDetectionCheckBox", "NastrComGroupBox", K::Check, 7, 156, 292, 14, 0, false, kNone},
    {"NastrComBaudRateGroupBox",   "SettingsPage",     K::Group, 331, 8, 284, 116, 16, true, kNone},
    {"ComPortBaudRateLabel",       "NastrComBaudRateGroupBox", K::Label, 7, 33, 268, 19, 0, false, kYellow},
    {"ComPortBaudRateBox",         "NastrComBaudRateGroupBox", K::Combo, 7, 65, 268, 24, 0, false, kNone},
};
// clang-format on

const ControlPlace* Find(std::string_view name) {
    // The first match wins, so a second row with the same name would never be found; names have to
    // stay unique across both pages.
    for (const ControlPlace& place : kPlaces) {
        // Compares the full name, case included: "Label1" does not match the row of "Label10".
        if (place.name == name)
            return &place;
    }
    // Also the result for "MainForm", which stands in the parent column but has no row of its own;
    // EffectivePixelSize relies on this to stop climbing.
    return nullptr;
}

}  // namespace

// The span looks straight into the constant array, so it stays valid for the whole run and nothing
// is copied. Its order is the order of the rows: a new control's row must come after its
// container's.
std::span<const ControlPlace> WindowLayout() {
    return kPlaces;
}

// Returns a reference to the row in the table, which callers may keep for as long as the program
// runs.
const ControlPlace& PlaceOf(std::string_view name) {
    const ControlPlace* place = Find(name);
    // Unlike an assert, this check also stands in release builds, so the null pointer is never
    // dereferenced below.
    if (!place)
        std::abort();  // a control built without an entry is a build mistake, not an input
    return *place;
}

// Works by inheritance along the parent column. "NetAddress" has 0, so its parent "WorkPage"
// answers 15; "SettingsPage" has 0 and takes 19 from "MainTab"; "ComPortNumberLabel" takes 16 from
// its group box before the tab is reached.
int EffectivePixelSize(std::string_view name) {
    // Ends because each chain of parents leads to "MainForm", for which Find gives null. A row
    // that became its own ancestor would make this loop endless.
    for (const ControlPlace* place = Find(name); place; place = Find(place->parent)) {
        if (place->pixelSize != 0)
            return place->pixelSize;
    }
    // As the table stands, a known control meets a size at "MainTab" at the latest, so 0 here
    // means the name has no row.
    return 0;
}

}  // namespace brandwick
