/*
 * Runs show_selected against a fake shell that logs each request and answers with results the test
 * has set, so no real window opens. Each case clears the log, sets the two results and then
 * compares both the returned flag and the exact list of calls, so a missing, extra or misplaced
 * free fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/shell.h"

namespace dropvane::platform::win32 {
namespace {

// What the shell was asked, in order.
std::vector<std::wstring> calls;
// Only its address matters: the fakes compare pointers to tell whether the list that was opened
// and freed is the one the parse gave.
ITEMIDLIST parsed_list{};
HRESULT parse_result = S_OK, open_result = S_OK;

ShellCalls recording() {
    calls.clear();
    ShellCalls shell;
    shell.parse_name = [](const wchar_t* name, LPITEMIDLIST* id_list) {
        calls.push_back(std::wstring(L"parse ") + name);
        // A failed parse leaves the output untouched, as there is no list to own.
        if (SUCCEEDED(parse_result)) *id_list = &parsed_list;
        return parse_result;
    };
    shell.open_and_select = [](LPCITEMIDLIST folder) {
        calls.push_back(folder == &parsed_list ? L"open parsed" : L"open other");
        return open_result;
    };
    shell.free_id_list = [](LPITEMIDLIST id_list) {
        calls.push_back(id_list == &parsed_list ? L"free parsed" : L"free other");
    };
    return shell;
}

TEST(ShowSelected, AsksTheShellForTheFileAndFreesWhatItGave) {
    struct Case {
        HRESULT parse, open;
        bool shown;
        std::vector<std::wstring> calls;
    };
    const std::wstring parse = L"parse C:\\Users\\an\\Downloads\\Dropvane\\a b.jpg";
    const Case cases[] = {
        {S_OK, S_OK, true, {parse, L"open parsed", L"free parsed"}},
        {S_OK, E_FAIL, false, {parse, L"open parsed", L"free parsed"}},  // the explorer takes over
        {E_INVALIDARG, S_OK, false, {parse}},                            // no such file: nothing to free
    };
    for (const Case& c : cases) {
        ShellCalls shell = recording();
        parse_result = c.parse;
        open_result = c.open;
        EXPECT_EQ(show_selected("C:/Users/an/Downloads/Dropvane/a b.jpg", shell), c.shown);
        EXPECT_EQ(calls, c.calls);
    }
}

}  // namespace
}  // namespace dropvane::platform::win32
