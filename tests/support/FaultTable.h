#pragma once
// A device table with every fault a served device can put on the line, and
// the frame list that asks each rule in turn: what a run must make of them,
// whichever side of the line the devices are on.

#include <string_view>
#include <vector>

namespace testsupport {

// Address 1 answers by command; command 12's fault comes every second time,
// and the late answer stands last so it falls on no later request.
inline constexpr std::string_view EveryFaultTable =
    "to,command,reply_command,fault,every,comment\r\n"
    "1,1,,none,,good\r\n"
    "1,2,,no-reply,,silent\r\n"
    "1,3,,partial:5,,cut short\r\n"
    "1,4,,bad-checksum,,\r\n"
    "1,5,,wrong-from,,another address answers\r\n"
    "1,6,,noise:4,,\r\n"
    "1,7,,echo-only,,\r\n"
    "1,8,9,,,another command back\r\n"
    "1,10,,wrong-transaction,,\r\n"
    "1,12,,bad-checksum,2,every second\r\n"
    "1,11,,late:60,,after the window\r\n";

inline constexpr std::string_view EveryFaultList =
    "to,from,command,data,expect_command\r\n"
    "1,16,1,01 02,\r\n"
    "1,16,2,,\r\n"
    "1,16,3,,\r\n"
    "1,16,4,,\r\n"
    "1,16,5,,\r\n"
    "1,16,6,,\r\n"
    "1,16,7,,\r\n"
    "1,16,8,,same\r\n"
    "1,16,10,,\r\n"
    "1,16,12,,\r\n"
    "1,16,12,,\r\n"
    "1,16,11,,\r\n";

inline const std::vector<std::string_view> EveryFaultVerdicts = {
    "ok",         "no-reply",         "partial",     "bad-checksum", "not-for-us",   "noise",
    "echo-only",  "unexpected-reply", "stale-reply", "ok",           "bad-checksum", "no-reply",
};

}  // namespace testsupport
