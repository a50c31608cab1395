// Windows Firewall and the network's category read, and the steps that let phones through,
// against fake COM objects that record every call, as the web view glue is tested: the real firewall needs
// Windows and, to change, administrator rights.
#include "platform/win32/firewall.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/unit/fake_com.h"

namespace dropvane::platform {
namespace {

using namespace netfw;
using Log = std::vector<std::string>;

// Keeps ASCII and turns each other UTF-16 unit into '?', so log entries and failure messages stay
// printable. Two texts that differ only in non-ASCII characters come out equal, which does no harm
// while the tests' paths and names are ASCII.
std::string narrow(std::wstring_view text) {
    std::string result;
    for (wchar_t c : text) result += static_cast<char>(c < 128 ? c : '?');
    return result;
}

// Returns a new BSTR that the receiver has to free, as with a real property getter. The length is
// passed explicitly, so an empty string gives a valid zero-length BSTR, not null.
BSTR copy(const std::wstring& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

// Fills in pure virtual methods these tests don't need. The out parameter is left untouched, so a
// caller has to look at the HRESULT before using it. There is one macro per parameter count,
// because each type is a separate macro argument.
#define NOT_USED_1(name, type) \
    HRESULT STDMETHODCALLTYPE name(type) override { return E_NOTIMPL; }
#define NOT_USED_2(name, type1, type2) \
    HRESULT STDMETHODCALLTYPE name(type1, type2) override { return E_NOTIMPL; }

// A fake firewall object: its interfaces are dispatch interfaces, whose dispatch part the
// code never uses.
template <typename Interface>
class Fake : public testing::FakeUnknown<Interface> {
public:
    using testing::FakeUnknown<Interface>::FakeUnknown;
    NOT_USED_1(GetTypeInfoCount, UINT*)
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
};

// A rule as the firewall holds it; every property set is recorded.
class FakeRule final : public Fake<INetFwRule> {
public:
    // The defaults describe an enabled incoming TCP rule for any port, with a profile mask that
    // takes in the public profile, so a test spells out just what makes its rule different. In the
    // initializers below, the name inside the parentheses is the parameter and the one outside is
    // the member.
    FakeRule(Log& log, std::wstring name, std::wstring application, Action action, long profiles = 7,
             LONG protocol = protocol_tcp, std::wstring ports = L"*", Direction direction = direction_in,
             bool enabled = true)
        : Fake({IID_IUnknown, IID_IDispatch, IID_INetFwRule}),
          log(log),
          name(std::move(name)),
          application(std::move(application)),
          action(action),
          profiles(profiles),
          protocol(protocol),
          ports(std::move(ports)),
          direction(direction),
          enabled(enabled) {}
    explicit FakeRule(Log& log) : FakeRule(log, L"", L"", action_block, 0, 0, L"", direction_out, false) {}

    // The comma operator does the assignment first and then returns S_OK; the getters below are
    // written the same way.
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override { return *out = copy(name), S_OK; }
    // The assignment inside the call stores the value and passes the stored string on to the log.
    // The BSTR is read as a null-terminated string, so it must not be null.
    HRESULT STDMETHODCALLTYPE put_Name(BSTR value) override { return set("Name", name = value), S_OK; }
    NOT_USED_1(get_Description, BSTR*)
    HRESULT STDMETHODCALLTYPE put_Description(BSTR value) override { return set("Description", value), S_OK; }
    HRESULT STDMETHODCALLTYPE get_ApplicationName(BSTR* out) override { return *out = copy(application), S_OK; }
    HRESULT STDMETHODCALLTYPE put_ApplicationName(BSTR value) override {
        return set("ApplicationName", application = value), S_OK;
    }
    NOT_USED_1(get_ServiceName, BSTR*)
    NOT_USED_1(put_ServiceName, BSTR)
    HRESULT STDMETHODCALLTYPE get_Protocol(LONG* out) override { return *out = protocol, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Protocol(LONG value) override {
        // The temporary string lives until the end of the full expression, so the view that set()
        // receives stays valid while it is logged.
        return set("Protocol", std::to_wstring(protocol = value)), S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_LocalPorts(BSTR* out) override { return *out = copy(ports), S_OK; }
    HRESULT STDMETHODCALLTYPE put_LocalPorts(BSTR value) override { return set("LocalPorts", ports = value), S_OK; }
    NOT_USED_1(get_RemotePorts, BSTR*)
    NOT_USED_1(put_RemotePorts, BSTR)
    NOT_USED_1(get_LocalAddresses, BSTR*)
    NOT_USED_1(put_LocalAddresses, BSTR)
    NOT_USED_1(get_RemoteAddresses, BSTR*)
    NOT_USED_1(put_RemoteAddresses, BSTR)
    NOT_USED_1(get_IcmpTypesAndCodes, BSTR*)
    NOT_USED_1(put_IcmpTypesAndCodes, BSTR)
    HRESULT STDMETHODCALLTYPE get_Direction(Direction* out) override { return *out = direction, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Direction(Direction value) override {
        return set("Direction", std::to_wstring(direction = value)), S_OK;
    }
    NOT_USED_1(get_Interfaces, VARIANT*)
    NOT_USED_1(put_Interfaces, VARIANT)
    NOT_USED_1(get_InterfaceTypes, BSTR*)
    NOT_USED_1(put_InterfaceTypes, BSTR)
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* out) override {
        // VARIANT_TRUE is -1, not 1, so the bool is mapped explicitly instead of being converted.
        return *out = enabled ? VARIANT_TRUE : VARIANT_FALSE, S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL value) override {
        enabled = value != VARIANT_FALSE;
        // Stricter than the line above: any nonzero value enables the rule, but only VARIANT_TRUE
        // itself is logged as "true". A caller that passes a plain 1 therefore shows up in the log
        // as "false".
        return set("Enabled", value == VARIANT_TRUE ? L"true" : L"false"), S_OK;
    }
    NOT_USED_1(get_Grouping, BSTR*)
    NOT_USED_1(put_Grouping, BSTR)
    HRESULT STDMETHODCALLTYPE get_Profiles(long* out) override { return *out = profiles, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Profiles(long value) override {
        return set("Profiles", std::to_wstring(profiles = value)), S_OK;
    }
    NOT_USED_1(get_EdgeTraversal, VARIANT_BOOL*)
    NOT_USED_1(put_EdgeTraversal, VARIANT_BOOL)
    HRESULT STDMETHODCALLTYPE get_Action(Action* out) override { return *out = action, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Action(Action value) override {
        return set("Action", std::to_wstring(action = value)), S_OK;
    }

    // Shared with the collection and the policy, so entries from different objects keep their
    // order. It is a reference: the log must outlive the rule, which is why tests declare it
    // first.
    Log& log;
    std::wstring name, application;
    Action action;
    long profiles;
    LONG protocol;
    std::wstring ports;
    Direction direction;
    bool enabled;

private:
    // Writes one entry per property; putting the local ports "8686" logs "rule.LocalPorts=8686".
    void set(const char* property, std::wstring_view value) {
        log.push_back("rule." + std::string(property) + "=" + narrow(value));
    }
};

// Hands out the rules of a FakeRules as VT_DISPATCH variants, as the firewall does.
class FakeEnum final : public IEnumVARIANT {
public:
    // Takes a snapshot of plain pointers. The rules stay owned by the collection and have to
    // outlive the enumerator.
    explicit FakeEnum(std::vector<FakeRule*> rules) : rules_(std::move(rules)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        // IEnumVARIANT derives straight from IUnknown, so unlike the other fakes this one does not
        // answer for IDispatch.
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IEnumVARIANT)) {
            AddRef();
            *object = static_cast<IEnumVARIANT*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    // Counts but never deletes. The owning FakeRules keeps the object alive, so a test can still
    // read the count after the code under test has let go.
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) override {
        // Serves one item per call. Any other count gets the same answer as the end of the list:
        // nothing fetched and S_FALSE. `fetched` is written on both paths, so it must not be null.
        if (count != 1 || next_ >= rules_.size()) return *fetched = 0, S_FALSE;
        FakeRule* rule = rules_[next_++];
        // The variant carries its own reference, which the caller gives up by clearing it. Without
        // this AddRef a correct caller would release one time too many and the count check on the
        // rules would fail.
        rule->AddRef();
        items->vt = VT_DISPATCH;
        items->pdispVal = rule;
        return *fetched = 1, S_OK;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT**) override { return E_NOTIMPL; }
    // Starts at 1 for the owner, so a caller that balances its references brings it back to
    // exactly 1.
    ULONG references = 1;

private:
    std::vector<FakeRule*> rules_;
    std::size_t next_ = 0;
};

class FakeRules final : public Fake<INetFwRules> {
public:
    explicit FakeRules(Log& log) : Fake({IID_IUnknown, IID_IDispatch, IID_INetFwRules}), log(log) {}
    // Takes ownership and returns the rule in its place on the heap. The reference stays good when
    // `held` grows, since only the unique_ptrs move.
    FakeRule& add(std::unique_ptr<FakeRule> rule) { return *held.emplace_back(std::move(rule)); }

    NOT_USED_1(get_Count, long*)
    HRESULT STDMETHODCALLTYPE Add(INetFwRule* rule) override {
        log.push_back("rules.Add");
        // The cast is unchecked: whatever is added has to be a FakeRule.
        added = static_cast<FakeRule*>(rule);
        return S_OK;
    }
    // Removes every rule of that name, as a firewall may: each is kept alive in `removed`.
    HRESULT STDMETHODCALLTYPE Remove(BSTR name) override {
        log.push_back("rules.Remove " + narrow(name));
        // Moves the matching rules to the back and keeps the order of both groups. With rules A,
        // B, A and the name A, `held` ends as B and `removed` gains both As. A name that matches
        // nothing leaves `held` as it is and still succeeds.
        auto named = std::stable_partition(held.begin(), held.end(), [&](auto& rule) { return rule->name != name; });
        std::move(named, held.end(), std::back_inserter(removed));
        held.erase(named, held.end());
        return S_OK;
    }
    NOT_USED_2(Item, BSTR, INetFwRule**)
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override {
        std::vector<FakeRule*> rules;
        for (auto& rule : held) rules.push_back(rule.get());
        // Each enumeration starts at the first rule with an object of its own. Earlier enumerators
        // are kept, so the test can check the count of each one afterwards.
        enumerators.push_back(std::make_unique<FakeEnum>(rules));
        enumerators.back()->AddRef();
        *out = enumerators.back().get();
        return S_OK;
    }

    Log& log;
    std::vector<std::unique_ptr<FakeRule>> held, removed;
    std::vector<std::unique_ptr<FakeEnum>> enumerators;
    FakeRule* added = nullptr;
};

// The defaults are a firewall that is on and blocks what no rule allows, the state in which the
// rules decide. A case written with {} gets these; otherwise the braces give enabled, block_all
// and inbound in that order.
struct ProfileSettings {
    bool enabled = true;
    bool block_all = false;
    Action inbound = action_block;
};

class FakePolicy final : public Fake<INetFwPolicy2> {
public:
    FakePolicy(Log& log, long current)
        : Fake({IID_IUnknown, IID_IDispatch, IID_INetFwPolicy2}), log(log), current(current), rules(log) {}
    HRESULT STDMETHODCALLTYPE get_CurrentProfileTypes(long* out) override { return *out = current, S_OK; }
    HRESULT STDMETHODCALLTYPE get_FirewallEnabled(Profile profile, VARIANT_BOOL* out) override {
        // operator[] creates an entry with the default settings for a profile the test did not
        // set, so asking about another profile answers "on, blocking" instead of failing.
        return *out = profiles[profile].enabled ? VARIANT_TRUE : VARIANT_FALSE, S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_FirewallEnabled(Profile, VARIANT_BOOL) override {
        return unexpected("FirewallEnabled");
    }
    NOT_USED_2(get_ExcludedInterfaces, Profile, VARIANT*)
    NOT_USED_2(put_ExcludedInterfaces, Profile, VARIANT)
    HRESULT STDMETHODCALLTYPE get_BlockAllInboundTraffic(Profile profile, VARIANT_BOOL* out) override {
        return *out = profiles[profile].block_all ? VARIANT_TRUE : VARIANT_FALSE, S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_BlockAllInboundTraffic(Profile, VARIANT_BOOL) override {
        return unexpected("BlockAllInboundTraffic");
    }
    NOT_USED_2(get_NotificationsDisabled, Profile, VARIANT_BOOL*)
    NOT_USED_2(put_NotificationsDisabled, Profile, VARIANT_BOOL)
    NOT_USED_2(get_UnicastResponsesToMulticastBroadcastDisabled, Profile, VARIANT_BOOL*)
    NOT_USED_2(put_UnicastResponsesToMulticastBroadcastDisabled, Profile, VARIANT_BOOL)
    HRESULT STDMETHODCALLTYPE get_Rules(INetFwRules** out) override {
        // The collection is a member of the policy, not a heap object of its own, yet it is handed
        // out with a reference as COM requires. The test expects the count back at 1.
        rules.AddRef();
        return *out = &rules, S_OK;
    }
    NOT_USED_1(get_ServiceRestriction, IUnknown**)
    HRESULT STDMETHODCALLTYPE EnableRuleGroup(long, BSTR, VARIANT_BOOL) override {
        return unexpected("EnableRuleGroup");
    }
    HRESULT STDMETHODCALLTYPE IsRuleGroupEnabled(long, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RestoreLocalFirewallDefaults() override { return unexpected("RestoreDefaults"); }
    HRESULT STDMETHODCALLTYPE get_DefaultInboundAction(Profile profile, Action* out) override {
        return *out = profiles[profile].inbound, S_OK;
    }

    Log& log;
    long current;
    std::map<long, ProfileSettings> profiles;
    FakeRules rules;

private:
    // Shared by the methods that would change the policy. It logs the attempt and fails, so a
    // change is caught even if the caller ignores the error. The read test searches for entries
    // starting with "policy", so the prefix must stay in step with it.
    HRESULT unexpected(const char* what) {
        log.push_back(std::string("policy changed: ") + what);
        return E_FAIL;
    }
};

class FakeNetwork final : public Fake<INetwork> {
public:
    explicit FakeNetwork(Category category) : Fake({IID_IUnknown, IID_IDispatch}), category(category) {}
    NOT_USED_1(GetName, BSTR*)
    NOT_USED_1(SetName, BSTR)
    NOT_USED_1(GetDescription, BSTR*)
    NOT_USED_1(SetDescription, BSTR)
    NOT_USED_1(GetNetworkId, GUID*)
    NOT_USED_1(GetDomainType, long*)
    NOT_USED_1(GetNetworkConnections, IUnknown**)
    HRESULT STDMETHODCALLTYPE GetTimeCreatedAndConnected(DWORD*, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
    NOT_USED_1(get_IsConnectedToInternet, VARIANT_BOOL*)
    NOT_USED_1(get_IsConnected, VARIANT_BOOL*)
    NOT_USED_1(GetConnectivity, long*)
    HRESULT STDMETHODCALLTYPE GetCategory(Category* out) override { return *out = category, S_OK; }
    Category category;
};

class FakeNetworks final : public Fake<INetworkListManager> {
    class Enum final : public Fake<IEnumNetworks> {
    public:
        Enum() : Fake({IID_IUnknown, IID_IDispatch}) {}
        NOT_USED_1(get__NewEnum, IEnumVARIANT**)
        HRESULT STDMETHODCALLTYPE Next(ULONG count, INetwork** out, ULONG* fetched) override {
            // Same contract as the rule enumerator: one network per call, then S_FALSE with
            // nothing fetched. The network gets a reference for the caller to release.
            if (count != 1 || next >= networks->size()) return *fetched = 0, S_FALSE;
            FakeNetwork& network = (*networks)[next++];
            network.AddRef();
            *out = &network;
            return *fetched = 1, S_OK;
        }
        std::vector<FakeNetwork>* networks = nullptr;
        std::size_t next = 0;
    };

public:
    explicit FakeNetworks(std::vector<Category> categories) : Fake({IID_IUnknown, IID_IDispatch}) {
        for (Category category : categories) networks.emplace_back(category);
    }
    HRESULT STDMETHODCALLTYPE GetNetworks(EnumNetwork flags, IEnumNetworks** out) override {
        // Accepts a request for connected networks alone, so a reader that asked with other flags
        // would get an error instead of a list.
        if (flags != networks_connected) return E_INVALIDARG;
        // Replaces, and so destroys, the enumerator of an earlier call. A caller must be done with
        // one enumeration before it starts the next.
        enumerator = std::make_unique<Enum>();
        enumerator->networks = &networks;
        enumerator->AddRef();
        *out = enumerator.get();
        return S_OK;
    }
    // Held by value, and pointers to the elements are handed out, so the vector must not grow once
    // an enumeration has begun.
    std::vector<FakeNetwork> networks;
    std::unique_ptr<Enum> enumerator;
};

const std::wstring program = L"C:\\Users\\An\\AppData\\Local\\Programs\\Dropvane\\dropvane.exe";
const std::wstring other = L"C:\\Program Files\\Other\\other.exe";

struct ReadCase {
    const char* name;
    // Serves both as the policy's current profile and as the key under which `settings` is stored.
    long current;
    ProfileSettings settings;
    std::vector<FakeRule> rules;  // copied into the collection
    FirewallReport::Verdict verdict;
    bool blocks_all = false;
};

TEST(WindowsFirewall, ReadsWhetherPhonesGetThrough) {
    Log log;
    using enum FirewallReport::Verdict;
    auto rule = [&](std::wstring app, Action action, long profiles = 7, LONG protocol = protocol_tcp,
                    std::wstring ports = L"*", Direction direction = direction_in, bool enabled = true) {
        return FakeRule(log, L"r", std::move(app), action, profiles, protocol, std::move(ports), direction, enabled);
    };
    std::vector<ReadCase> cases;
    // The settings alone decide here: with the firewall off, the verdict is open although there is
    // no rule and the default action is to block.
    cases.push_back({"off for the current profile", profile_public, {false, false, action_block}, {}, open});
    cases.push_back({"on, letting everything in", profile_private, {true, false, action_allow}, {}, open});
    cases.push_back({"on, no rule for the program", profile_public, {}, {rule(other, action_allow)}, blocked});
    cases.push_back({"an allow rule for the program", profile_public, {}, {rule(program, action_allow)}, open});
    cases.push_back({"the path in another letter case",
                     profile_public,
                     {},
                     {rule(L"c:\\users\\an\\appdata\\local\\programs\\dropvane\\DROPVANE.EXE", action_allow)},
                     open});
    // The rule's mask lacks the bit of the current profile, so the rule does not apply and the
    // default action, block, remains.
    cases.push_back({"an allow rule for the private profile only, on a public network",
                     profile_public,
                     {},
                     {rule(program, action_allow, profile_private)},
                     blocked});
    // Both rules match, and a block rule wins over an allow rule whatever their order.
    cases.push_back({"a dismissed prompt's block rule beside the allow rule",
                     profile_public,
                     {},
                     {rule(program, action_allow), rule(program, action_block, profile_public)},
                     blocked});
    cases.push_back(
        {"a disabled block rule",
         profile_public,
         {},
         {rule(program, action_allow), rule(program, action_block, 7, protocol_tcp, L"*", direction_in, false)},
         open});
    // Phones connect over TCP, so a block rule limited to UDP leaves the allow rule in force.
    cases.push_back({"a block rule for UDP only",
                     profile_public,
                     {},
                     {rule(program, action_allow), rule(program, action_block, 7, protocol_udp)},
                     open});
    // Neither 80 nor 443 lies within 8686-8699, the range the read is asked about, so the rule
    // lets no phone in.
    cases.push_back({"an allow rule for other ports",
                     profile_public,
                     {},
                     {rule(program, action_allow, 7, protocol_tcp, L"80,443")},
                     blocked});
    cases.push_back({"an allow rule for the port range",
                     profile_public,
                     {},
                     {rule(program, action_allow, 7, protocol_any, L"8686-8699")},
                     open});
    cases.push_back({"an outgoing allow rule",
                     profile_public,
                     {},
                     {rule(program, action_allow, 7, protocol_tcp, L"*", direction_out)},
                     blocked});
    // The block-all setting overrides even a matching allow rule. It is reported in `blocks_all`
    // besides the verdict, so the two kinds of blocked can be told apart.
    cases.push_back({"blocks all incoming, the allow rule notwithstanding",
                     profile_public,
                     {true, true, action_block},
                     {rule(program, action_allow)},
                     blocked,
                     true});
    for (ReadCase& c : cases) {
        FakePolicy policy(log, c.current);
        policy.profiles[c.current] = c.settings;
        for (FakeRule& r : c.rules) {
            // Builds a new object from the fields instead of copying the rule, so each one on the
            // heap starts with its own reference count.
            policy.rules.add(std::make_unique<FakeRule>(log, r.name, r.application, r.action, r.profiles, r.protocol,
                                                        r.ports, r.direction, r.enabled));
        }
        // The same two networks serve every case, even the one whose current profile is private:
        // the zone comes from the network list, the verdict from the policy.
        FakeNetworks networks({category_private, category_public});
        FirewallReport report = read_windows_firewall(&policy, &networks, program, 8686, 8699);
        EXPECT_EQ(report.verdict, c.verdict) << c.name;
        EXPECT_EQ(report.blocks_all, c.blocks_all) << c.name;
        EXPECT_EQ(report.zone, "public") << c.name;  // the least trusted of the connected networks
        EXPECT_EQ(report.system, "windows");
        // A higher count would be a leaked reference, a lower one a release too many.
        EXPECT_EQ(policy.references, 1u) << c.name << ": every reference handed out was released";
        EXPECT_EQ(policy.rules.references, 1u) << c.name;
        // The enumerator exists only after a successful GetNetworks call, so this line also relies
        // on the reader having asked for the connected networks.
        EXPECT_EQ(networks.enumerator->references, 1u) << c.name;
        for (auto& network : networks.networks) EXPECT_EQ(network.references, 1u) << c.name;
        for (auto& enumerator : policy.rules.enumerators) EXPECT_EQ(enumerator->references, 1u) << c.name;
        for (auto& held : policy.rules.held) EXPECT_EQ(held->references, 1u) << c.name;
    }
    // The log is shared by all the cases, so one check after the loop covers every read.
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& e) { return e.starts_with("policy"); }))
        << "reading changed nothing";
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& e) { return e.starts_with("rules."); }));
}

// Both pointers may be null, as when the COM objects could not be had. The two reads are
// independent: without a policy the zone is still taken from the networks, as the last check
// shows.
TEST(WindowsFirewall, NothingToReadIsUnknown) {
    FirewallReport report = read_windows_firewall(nullptr, nullptr, program, 8686, 8699);
    EXPECT_EQ(report.verdict, FirewallReport::Verdict::unknown);
    EXPECT_EQ(report.zone, "");
    FakeNetworks domain({category_domain});
    EXPECT_EQ(read_windows_firewall(nullptr, &domain, program, 8686, 8699).zone, "domain");
}

// The rights go to the system's own netsh, never to the program's file, with arguments that
// name the program alone, its ports and the local subnet.
TEST(WindowsFirewall, TheElevatedStepsAreTheSystemsNetshWithExactArguments) {
    const std::wstring netsh = L"C:\\windows\\system32\\netsh.exe";
    const std::wstring add =
        L"advfirewall firewall add rule name=\"Dropvane\" dir=in action=allow program=\"" + program +
        L"\" enable=yes profile=private,public protocol=tcp localport=8686-8699 remoteip=localsubnet";
    std::vector<ElevatedRun> first = netsh_runs(L"C:\\windows\\system32", program, 8686, 8699, false);
    // Stops the test here on a wrong count, since the lines below index into the vector.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].program, netsh);
    EXPECT_EQ(narrow(first[0].parameters), narrow(add));

    // With the last argument true, a delete run comes before the add run. The order matters: the
    // delete matches any incoming rule for this program, whatever its name, so run second it would
    // remove the rule just added.
    std::vector<ElevatedRun> again = netsh_runs(L"C:\\windows\\system32", program, 8686, 8686, true);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].program, netsh);
    EXPECT_EQ(narrow(again[0].parameters), narrow(L"advfirewall firewall delete rule name=all dir=in program=\"" +
                                                  program + L"\""));
    // A range of one port is written as a single number. The spaces on both sides make the search
    // exact: "localport=8686-8686" would not match.
    EXPECT_NE(again[1].parameters.find(L" localport=8686 "), std::wstring::npos);

    // netsh reads its command line as the system splits it: the path stays one argument.
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW((L"netsh " + first[0].parameters).c_str(), &count);
    ASSERT_TRUE(arguments);
    std::vector<std::wstring> split(arguments + 1, arguments + count);
    // The array and its strings are one block, freed by one call. This has to follow the copy into
    // `split`, which owns its strings.
    LocalFree(arguments);
    EXPECT_EQ(split, (std::vector<std::wstring>{L"advfirewall", L"firewall", L"add", L"rule", L"name=Dropvane",
                                                L"dir=in", L"action=allow", L"program=" + program, L"enable=yes",
                                                L"profile=private,public", L"protocol=tcp", L"localport=8686-8699",
                                                L"remoteip=localsubnet"}));
}

// The first two rules each miss one condition: one has the program's usual rule name but another
// path, the other has the right path but is outgoing. Neither counts.
TEST(WindowsFirewall, TheUninstallerAsksWhetherAnInboundRuleNamesTheProgram) {
    Log log;
    FakePolicy policy(log, profile_public);
    policy.rules.add(std::make_unique<FakeRule>(log, L"Dropvane", other, action_allow));
    policy.rules.add(
        std::make_unique<FakeRule>(log, L"Dropvane out", program, action_allow, 7, protocol_tcp, L"*", direction_out));
    EXPECT_EQ(has_inbound_rules(&policy, program), false);
    // An incoming rule with another name, and one that blocks, is enough: the path and the
    // direction decide, not the name or the action.
    policy.rules.add(std::make_unique<FakeRule>(log, L"dropvane.exe", program, action_block));
    EXPECT_EQ(has_inbound_rules(&policy, program), true);
}

// Wine's firewall answers part of these calls; whatever it answers, the read ends with a
// report and leaves the program running.
TEST(WindowsFirewall, TheSystemsOwnFirewallIsReadWithoutHarm) {
    // Reads the real firewall of the machine running the test, so only the fixed fields are
    // checked. The verdict and the zone depend on that machine and are printed instead.
    FirewallReport report = read_firewall(8686, 8699);
    EXPECT_EQ(report.system, "windows");
    EXPECT_EQ(report.name, "Windows Firewall");
    std::printf("this system's firewall: verdict %d, zone \"%s\", blocks all %d\n", static_cast<int>(report.verdict),
                report.zone.c_str(), report.blocks_all);
}

}  // namespace
}  // namespace dropvane::platform
