/*
 * Judges whether inbound TCP on a range of ports gets through Windows Firewall to a program, and
 * adds the rule that lets it through. Reading goes over COM: an apartment is opened on the calling
 * thread, the policy and network objects are created, and one enumeration helper passes rule after
 * rule to a callback that reduces it to a few facts. The verdict weighs all the facts that matter
 * to traffic, while the question of whether a rule exists looks at program and direction alone.
 * Changes go through elevated netsh processes instead, run in order and stopped at the first that
 * does not succeed. No state is kept between calls.
 */
#include "platform/win32/firewall.h"

#include <shellapi.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/own_path.h"

namespace dropvane::platform {
namespace {

template <typename T>
struct Release {
    void operator()(T* object) const { object->Release(); }
};
// Takes over a reference that is already counted, as COM calls hand them out, and gives it back
// once. It never calls AddRef, so a borrowed pointer must not be put in one.
template <typename T>
using Com = std::unique_ptr<T, Release<T>>;

// Owns a BSTR the system handed out, or one made from text.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::wstring_view text) : text_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~Bstr() { SysFreeString(text_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    // For out parameters. The old text is overwritten without being freed, so pass it only while
    // the Bstr is still empty.
    BSTR* put() { return &text_; }
    BSTR get() const { return text_; }
    std::wstring_view view() const {
        // A null BSTR is a valid empty string. The length comes from the BSTR itself, not from a
        // search for the terminator.
        return text_ ? std::wstring_view(text_, SysStringLen(text_)) : std::wstring_view();
    }

private:
    BSTR text_ = nullptr;
};

// Ordinal comparison that ignores case, independent of the user's locale: C:\App\a.exe equals
// c:\app\A.EXE. Nothing is normalised, so a short name or another spelling of the same file does
// not match.
bool same_path(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Whether a rule's local ports ("*", "8686-8699", "80,443,8686-8699") cover every port from
// `first` to `last`.
bool covers(std::wstring_view ports, std::uint16_t first, std::uint16_t last) {
    // A rule without a port list applies to all ports, just like "*".
    if (ports.empty() || ports == L"*") return true;
    std::string text(ports.begin(), ports.end());  // digits, '-' and ',' only
    std::string_view rest = text;
    while (!rest.empty()) {
        std::string_view part = rest.substr(0, rest.find(','));
        // Drops the element and its comma. The last element has no comma, and the min keeps the
        // step from running past the end.
        rest.remove_prefix(std::min(rest.size(), part.size() + 1));
        unsigned low = 0, high = 0;
        auto dash = part.find('-');
        std::string_view low_text = part.substr(0, dash);
        // A single port is a range of one: "443" becomes 443 to 443.
        std::string_view high_text = dash == std::string_view::npos ? low_text : part.substr(dash + 1);
        if (std::from_chars(low_text.data(), low_text.data() + low_text.size(), low).ec != std::errc() ||
            std::from_chars(high_text.data(), high_text.data() + high_text.size(), high).ec != std::errc()) {
            // An element that does not start with a number, such as a keyword, is passed over, and
            // the others can still match.
            continue;
        }
        // One element has to hold the whole range. For 8686 to 8699, "80,443,8686-8699" fails on
        // 80 and 443 and succeeds on the third; "8686-8690" alone does not.
        if (low <= first && last <= high) return true;
    }
    return false;
}

std::wstring port_range(std::uint16_t first, std::uint16_t last) {
    return first == last ? std::to_wstring(first) : std::to_wstring(first) + L"-" + std::to_wstring(last);
}

// Calls `visit` with every rule of the collection.
template <typename Visit>
void for_each_rule(netfw::INetFwRules* rules, Visit visit) {
    Com<IUnknown> unknown;
    IUnknown* raw = nullptr;
    if (FAILED(rules->get__NewEnum(&raw)) || !raw) return;
    unknown.reset(raw);
    IEnumVARIANT* raw_enumerator = nullptr;
    if (FAILED(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&raw_enumerator)))) return;
    Com<IEnumVARIANT> enumerator(raw_enumerator);
    for (;;) {
        VARIANT item;
        VariantInit(&item);
        ULONG fetched = 0;
        // The end of the collection and a failure both end the loop here, before the item holds
        // anything to clear.
        if (enumerator->Next(1, &item, &fetched) != S_OK || fetched != 1) break;
        netfw::INetFwRule* rule = nullptr;
        if (item.vt == VT_DISPATCH && item.pdispVal &&
            SUCCEEDED(item.pdispVal->QueryInterface(netfw::IID_INetFwRule, reinterpret_cast<void**>(&rule)))) {
            // QueryInterface added a reference of its own, released when this block ends;
            // VariantClear below releases the one the item holds. The visitor therefore only
            // borrows the rule for the length of the call.
            Com<netfw::INetFwRule> owned(rule);
            visit(owned.get());
        }
        VariantClear(&item);
    }
}

// The defaults describe a rule that allows nothing, so a property that could not be read does not
// count in the program's favour.
struct RuleFacts {
    bool for_program = false;
    bool inbound = false;
    bool enabled = false;
    bool tcp = false;
    long profiles = 0;
    netfw::Action action = netfw::action_block;
    Bstr name;
    Bstr ports;
};

void read_rule(netfw::INetFwRule* rule, std::wstring_view program, RuleFacts& facts) {
    Bstr application;
    // Rules for other programs stop here with for_program false, which spares the remaining COM
    // calls; callers must test that field before the others.
    if (FAILED(rule->get_ApplicationName(application.put())) || !same_path(application.view(), program)) return;
    facts.for_program = true;
    netfw::Direction direction = netfw::direction_out;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    LONG protocol = 0;
    facts.inbound = SUCCEEDED(rule->get_Direction(&direction)) && direction == netfw::direction_in;
    facts.enabled = SUCCEEDED(rule->get_Enabled(&enabled)) && enabled != VARIANT_FALSE;
    facts.tcp = SUCCEEDED(rule->get_Protocol(&protocol)) &&
                (protocol == netfw::protocol_tcp || protocol == netfw::protocol_any);
    // With no profile bits the rule matches no active profile and is left out of the verdict.
    if (FAILED(rule->get_Profiles(&facts.profiles))) facts.profiles = 0;
    if (FAILED(rule->get_Action(&facts.action))) facts.action = netfw::action_block;
    (void)rule->get_Name(facts.name.put());
    (void)rule->get_LocalPorts(facts.ports.put());
}

// The category of the connected networks; the least trusted when there are several.
std::string network_category(netfw::INetworkListManager* manager) {
    netfw::IEnumNetworks* raw = nullptr;
    if (!manager || FAILED(manager->GetNetworks(netfw::networks_connected, &raw)) || !raw) return {};
    Com<netfw::IEnumNetworks> networks(raw);
    std::optional<netfw::Category> least;
    for (;;) {
        netfw::INetwork* network = nullptr;
        ULONG fetched = 0;
        if (networks->Next(1, &network, &fetched) != S_OK || fetched != 1 || !network) break;
        Com<netfw::INetwork> owned(network);
        netfw::Category category;
        // Relies on the categories being numbered from least to most trusted, public lowest. A
        // private network followed by a public one gives public; a network whose category cannot
        // be read is skipped.
        if (SUCCEEDED(owned->GetCategory(&category)) && (!least || category < *least)) least = category;
    }
    if (!least) return {};
    switch (*least) {
    case netfw::category_public: return "public";
    case netfw::category_private: return "private";
    case netfw::category_domain: return "domain";
    }
    return {};
}

// COM on the calling thread for as long as it lives.
class ComApartment {
public:
    // S_FALSE, for a thread already initialised this way, is a success too and needs its own
    // CoUninitialize. A thread already in another kind of apartment makes the call fail; COM is
    // then usable but not ours to close.
    ComApartment() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ~ComApartment() {
        if (ok_) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool ok_;
};

// `iid` must be the identifier of T, because the cast through void** hides a mismatch from the
// compiler. Gives null when the object cannot be created.
template <typename T>
Com<T> create(const GUID& clsid, const GUID& iid) {
    T* object = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&object)))) {
        return nullptr;
    }
    return Com<T>(object);
}

}  // namespace

FirewallReport read_windows_firewall(netfw::INetFwPolicy2* policy, netfw::INetworkListManager* networks,
                                     std::wstring_view program, std::uint16_t first_port, std::uint16_t last_port) {
    FirewallReport report;
    report.system = "windows";
    report.name = "Windows Firewall";
    report.zone = network_category(networks);
    long profiles = 0;
    // Without a policy the report keeps its default verdict, with the system, name and zone
    // already filled in.
    if (!policy || FAILED(policy->get_CurrentProfileTypes(&profiles))) return report;

    bool filters = false;
    bool enabled_anywhere = false;
    for (netfw::Profile profile : {netfw::profile_domain, netfw::profile_private, netfw::profile_public}) {
        // Several profiles can be active at once, one bit for each, when the machine is on
        // different kinds of network.
        if ((profiles & profile) == 0) continue;
        VARIANT_BOOL enabled = VARIANT_FALSE, block_all = VARIANT_FALSE;
        netfw::Action inbound = netfw::action_block;
        if (FAILED(policy->get_FirewallEnabled(profile, &enabled)) || enabled == VARIANT_FALSE) continue;
        enabled_anywhere = true;
        if (SUCCEEDED(policy->get_BlockAllInboundTraffic(profile, &block_all)) && block_all != VARIANT_FALSE) {
            report.blocks_all = true;
        }
        // A default action that cannot be read is taken as blocking, so the rules are consulted
        // rather than the ports reported open.
        if (FAILED(policy->get_DefaultInboundAction(profile, &inbound)) || inbound == netfw::action_block) {
            filters = true;
        }
    }
    // Rules matter only if some active profile with its firewall on blocks by default or blocks
    // everything; otherwise traffic passes without one.
    if (!enabled_anywhere || (!filters && !report.blocks_all)) {
        report.verdict = FirewallReport::Verdict::open;
        return report;
    }

    bool allowed = false, blocked = false;
    netfw::INetFwRules* raw_rules = nullptr;
    if (SUCCEEDED(policy->get_Rules(&raw_rules)) && raw_rules) {
        Com<netfw::INetFwRules> rules(raw_rules);
        for_each_rule(rules.get(), [&](netfw::INetFwRule* rule) {
            RuleFacts facts;
            read_rule(rule, program, facts);
            if (!facts.for_program || !facts.inbound || !facts.enabled || !facts.tcp) return;
            if ((facts.profiles & profiles) == 0) return;
            if (facts.action == netfw::action_block) {
                // A block rule counts whatever ports it lists; only allow rules have their ports
                // compared with the range.
                blocked = true;
            } else if (covers(facts.ports.view(), first_port, last_port)) {
                allowed = true;
            }
        });
    }
    // Block rules win over allow rules, and "block all" over both.
    bool open = !report.blocks_all && !blocked && allowed;
    report.verdict = open ? FirewallReport::Verdict::open : FirewallReport::Verdict::blocked;
    return report;
}

namespace {

// The policy's rules, or the failure that kept them.
HRESULT rules_of(netfw::INetFwPolicy2* policy, Com<netfw::INetFwRules>& rules) {
    netfw::INetFwRules* raw = nullptr;
    HRESULT result = policy->get_Rules(&raw);
    if (FAILED(result)) return result;
    // Turns success without an object into a failure, so callers need only test the result.
    if (!raw) return E_POINTER;
    rules.reset(raw);
    return S_OK;
}

std::wstring system_folder() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        UINT length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
        if (length == 0) return {};
        // On success the length leaves out the terminator and is below the buffer size. If the
        // buffer is too small, the call returns the size it needs: 300 for a buffer of 260 leads
        // to a second try with 301.
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(length + 1);
    }
}

// Runs `run` with administrator rights, which the system asks the user for, and waits for it.
AllowOutcome run_elevated(const ElevatedRun& run) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOCLOSEPROCESS makes the call return the process handle, which the wait and the exit code
    // below depend on and which must be closed here. NO_UI keeps the system from showing its own
    // error box.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = run.program.c_str();
    info.lpParameters = run.parameters.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info)) {
        // ERROR_CANCELLED means the user declined the elevation prompt, which is told apart from a
        // start that failed.
        return GetLastError() == ERROR_CANCELLED ? AllowOutcome::refused : AllowOutcome::failed;
    }
    if (!info.hProcess) return AllowOutcome::failed;
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 1;
    bool read = GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    return read && code == 0 ? AllowOutcome::allowed : AllowOutcome::failed;
}

// Whether an inbound rule names `program`; nothing when the rules cannot be read.
std::optional<bool> read_has_inbound_rules(std::wstring_view program) {
    // Declared before the policy so that it is destroyed after it: interfaces must be released
    // before COM is closed on the thread.
    ComApartment apartment;
    auto policy = create<netfw::INetFwPolicy2>(netfw::CLSID_NetFwPolicy2, netfw::IID_INetFwPolicy2);
    if (!policy) return std::nullopt;
    return has_inbound_rules(policy.get(), program);
}

}  // namespace

std::optional<bool> has_inbound_rules(netfw::INetFwPolicy2* policy, std::wstring_view program) {
    Com<netfw::INetFwRules> rules;
    if (FAILED(rules_of(policy, rules))) return std::nullopt;
    bool found = false;
    for_each_rule(rules.get(), [&](netfw::INetFwRule* rule) {
        RuleFacts facts;
        read_rule(rule, program, facts);
        // Disabled, blocking and non-TCP rules count as well, matching what the netsh deletion
        // selects: any inbound rule for the program.
        found = found || (facts.for_program && facts.inbound);
    });
    return found;
}

std::vector<ElevatedRun> netsh_runs(std::wstring_view system_folder, std::wstring_view program,
                                    std::uint16_t first_port, std::uint16_t last_port, bool remove_first) {
    const std::wstring netsh = std::wstring(system_folder) + L"\\netsh.exe";
    // A file name holds no quotation mark, so the quoted path stays one argument.
    const std::wstring quoted_program = L"program=\"" + std::wstring(program) + L"\"";
    std::vector<ElevatedRun> runs;
    // Deletion has to come first, since it selects by program and direction and would also remove
    // the rule added below.
    if (remove_first) runs.push_back({netsh, L"advfirewall firewall delete rule name=all dir=in " + quoted_program});
    runs.push_back({netsh, L"advfirewall firewall add rule name=\"" + std::wstring(allow_rule_name) +
                               L"\" dir=in action=allow " + quoted_program +
                               L" enable=yes profile=private,public protocol=tcp localport=" +
                               port_range(first_port, last_port) + L" remoteip=localsubnet"});
    return runs;
}

FirewallReport read_firewall(std::uint16_t first_port, std::uint16_t last_port) {
    // Has to outlive both interface pointers below, hence the first declaration.
    ComApartment apartment;
    auto policy = create<netfw::INetFwPolicy2>(netfw::CLSID_NetFwPolicy2, netfw::IID_INetFwPolicy2);
    auto networks = create<netfw::INetworkListManager>(netfw::CLSID_NetworkListManager, netfw::IID_INetworkListManager);
    FirewallReport report =
        read_windows_firewall(policy.get(), networks.get(), win32::own_executable_path(), first_port, last_port);
    return report;
}

bool can_allow_this_program() { return true; }

AllowOutcome allow_this_program_elevated(std::uint16_t first_port, std::uint16_t last_port) {
    std::wstring program = win32::own_executable_path(), folder = system_folder();
    if (program.empty() || folder.empty()) return AllowOutcome::failed;
    // Rules that cannot be read may still be there: removing none is the same step.
    bool remove_first = read_has_inbound_rules(program).value_or(true);
    for (const ElevatedRun& run : netsh_runs(folder, program, first_port, last_port, remove_first)) {
        // Each run asks for elevation separately and is waited for, so the rule is added only
        // after the removal has finished.
        AllowOutcome outcome = run_elevated(run);
        if (outcome != AllowOutcome::allowed) return outcome;
    }
    return AllowOutcome::allowed;
}

int has_firewall_rule() {
    std::wstring program = win32::own_executable_path();
    std::optional<bool> found = program.empty() ? std::nullopt : read_has_inbound_rules(program);
    // 0 when a rule was found, 1 when there is none, 2 when that could not be determined; do not
    // use the result as a truth value.
    return found ? (*found ? 0 : 1) : 2;
}

}  // namespace dropvane::platform
