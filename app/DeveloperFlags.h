#pragma once
// The kestrine executable's developer flags, for scripts/bench (each exits 1 when the boot failed,
// 2 without its value):
//   --exit-when-ready quits once the application is ready and a frame has been drawn with the stored
//     profiles read (the window then shows them), printing the startup trace as one JSON line.
//   --exit-when-profiles N quits after the first frame drawn once ProfilesState holds at least N
//     profiles, printing {"profiles": count} as one line. A file handed at launch ("/open?path=…")
//     waits on its page for the user's "Import": the flag presses it, once, through the button's
//     accessible "click" (the page's own action, as assistive technology presses it), and the line
//     then adds importMicroseconds, from the press to the end of that frame. When the page shows its
//     result with fewer than N profiles stored, it prints the line and exits 1.
//   --bench-search TEXT times the home page's search: once ready (as --exit-when-ready), it sets the
//     search text to TEXT through setProfileSearchQuery, as the search field does, and takes the
//     steady clock from there to the end of the first frame drawn after the page rebuilt (its search
//     field shows TEXT); then it sets the blank text back, untimed. Each change starts 50 ms after the
//     frame before it, with the loop idle. It prints the median of 15 rounds as one JSON line
//     (medianMicroseconds, rounds, shown, profiles) and quits; exit code 1 without a search field.
//   --bench-rest SECONDS measures the client at rest with a tunnel up: once ready, it connects the
//     first stored profile through the tunnel queue, waits until the tunnel is connected and its first
//     traffic count came, then counts the process's CPU time (user and system, in clock ticks) and
//     context switches (voluntary and involuntary, all threads) over SECONDS, prints them as one JSON
//     line (ticks, switches, voluntarySwitches, seconds, profiles, dataEvents) and quits; exit code 1 when no profile is
//     stored or the tunnel is not up within 60 s.
//   --exit-when-text TEXT quits after the first frame drawn, once ready, that shows a label whose own
//     text begins with TEXT (a page opened from a launch argument, such as the not-found page's
//     "Nothing is at …"), printing {"shown": true} as one line.


#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

struct DeveloperFlags {
    bool exitWhenReady = false;
    std::optional<std::size_t> exitWhenProfiles;
    std::optional<std::string> benchSearch;
    std::optional<double> benchRestSeconds;
    std::optional<std::string> exitWhenText;

    bool any() const { return exitWhenReady || exitWhenProfiles || benchSearch || benchRestSeconds || exitWhenText; }
};

// Takes the developer flags out of argv into flags and the other arguments into arguments; a flag
// without its value is printed and answers the exit code 2.
std::optional<int> takeDeveloperFlags(int argc, char** argv, DeveloperFlags& flags, std::vector<std::string>& arguments);
// Once the boot has run: what the flags ask, ending with quit(code).
void runDeveloperFlags(const DeveloperFlags& flags, bool bootFailed, std::function<void(int)> quit);

} // namespace kestrine
