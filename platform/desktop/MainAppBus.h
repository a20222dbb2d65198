#pragma once

// Where the main application answers on the session bus. A plain header: the print target's
// CUPS backend, which links no Qt, calls the same method.
namespace vc::desktop::mainapp {

inline constexpr auto kService = "com.tamsel.VellumcastMac";
inline constexpr auto kObjectPath = "/com/tamsel/VellumcastMac";
inline constexpr auto kInterface = "com.tamsel.VellumcastMac";

// AddPrintout(h document, s title) -> s name: a printed document, as a descriptor of a regular
// file (the backend sends a sealed memory file), added to the Print Queue under its title. The
// answer is the name it was stored under, or the error kNotAdded whose message says why not.
inline constexpr auto kAddPrintout = "AddPrintout";
inline constexpr auto kNotAdded = "com.tamsel.VellumcastMac.Error.NotAdded";

} // namespace vc::desktop::mainapp
