/*
 * Mirrors the method tables of system COM objects as C++ structs of pure virtual functions, so
 * that calls through them land on the right entries. INetFwPolicy2 leads to the rule collection
 * and from there to single rules; INetworkListManager leads to an enumerator and from there to
 * each network and its category. The GUIDs at the end are what CoCreateInstance and QueryInterface
 * need to obtain the starting objects and the rules. An interface pointer received through an out
 * parameter is a counted reference, which the caller must Release.
 */
#pragma once

// The COM interfaces of Windows Firewall (netfw.idl) and of the network list (netlistmgr.idl)
// that the firewall check uses, declared here with their published IIDs and method order, as
// the web view's are. A method never called is still declared: its place in the table is what
// matters. Each table is declared up to the last method used.

#include <oaidl.h>
#include <windows.h>

namespace dropvane::platform::netfw {

// Bits, so a `long` can hold several: private and public together are 2 | 4 = 6. Test such a mask
// with &, since a rule for all profiles may have further bits set.
enum Profile : long { profile_domain = 1, profile_private = 2, profile_public = 4 };
enum Direction : long { direction_in = 1, direction_out = 2 };
// Block is 0, so a zeroed Action already reads as a block; look at the HRESULT before the value.
enum Action : long { action_block = 0, action_allow = 1 };
// TCP and UDP have their IP protocol numbers; 256 lies outside that one-byte range and so cannot
// clash with a real protocol.
enum Protocol : long { protocol_tcp = 6, protocol_udp = 17, protocol_any = 256 };
// Plain values, not bits, and numbered differently from Profile: private is 1 here but 2 there,
// and domain is 2 here but 1 there. Map one to the other by name; a cast would swap them.
enum Category : long { category_public = 0, category_private = 1, category_domain = 2 };
enum EnumNetwork : long { networks_connected = 1 };

// IDispatch fills entries 0 to 6 of the table, so get_Name is entry 7 and put_Action entry 42.
// Inserting, removing or reordering a method, or adding a virtual destructor, would send later
// calls to the wrong function. A BSTR from a getter belongs to the caller, who frees it with
// SysFreeString.
struct INetFwRule : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Name(BSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Description(BSTR* description) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Description(BSTR description) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ApplicationName(BSTR* path) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ApplicationName(BSTR path) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ServiceName(BSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ServiceName(BSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Protocol(LONG* protocol) = 0;
    // Set this before the ports: the firewall checks port lists against the rule's protocol.
    virtual HRESULT STDMETHODCALLTYPE put_Protocol(LONG protocol) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LocalPorts(BSTR* ports) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_LocalPorts(BSTR ports) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RemotePorts(BSTR* ports) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_RemotePorts(BSTR ports) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LocalAddresses(BSTR* addresses) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_LocalAddresses(BSTR addresses) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RemoteAddresses(BSTR* addresses) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_RemoteAddresses(BSTR addresses) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IcmpTypesAndCodes(BSTR* codes) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IcmpTypesAndCodes(BSTR codes) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Direction(Direction* direction) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Direction(Direction direction) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Interfaces(VARIANT* interfaces) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Interfaces(VARIANT interfaces) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InterfaceTypes(BSTR* types) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_InterfaceTypes(BSTR types) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* enabled) = 0;
    // VARIANT_TRUE is -1, not 1, so pass the named constants rather than a converted bool.
    virtual HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Grouping(BSTR* group) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Grouping(BSTR group) = 0;
    // A mask of Profile bits, hence `long` and not Profile.
    virtual HRESULT STDMETHODCALLTYPE get_Profiles(long* profiles) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Profiles(long profiles) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_EdgeTraversal(VARIANT_BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_EdgeTraversal(VARIANT_BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Action(Action* action) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Action(Action action) = 0;
};

struct INetFwRules : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Count(long* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Add(INetFwRule* rule) = 0;
    virtual HRESULT STDMETHODCALLTYPE Remove(BSTR name) = 0;
    // Rule names need not be unique, and this gives back a single rule; finding all that apply to
    // a program takes the enumerator.
    virtual HRESULT STDMETHODCALLTYPE Item(BSTR name, INetFwRule** rule) = 0;
    // The enumerator comes as a bare IUnknown and has to be queried for IEnumVARIANT; its items
    // are VARIANTs whose object is then queried for IID_INetFwRule.
    virtual HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** enumerator) = 0;
};

struct INetFwPolicy2 : IDispatch {
    // Several profiles can be active at once, on different networks. The methods below that take a
    // Profile want one bit at a time, so a mask of 6 means one call with 2 and another with 4.
    virtual HRESULT STDMETHODCALLTYPE get_CurrentProfileTypes(long* profiles) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_FirewallEnabled(Profile profile, VARIANT_BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_FirewallEnabled(Profile profile, VARIANT_BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ExcludedInterfaces(Profile profile, VARIANT* interfaces) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ExcludedInterfaces(Profile profile, VARIANT interfaces) = 0;
    // While this is on for a profile, allow rules do not let inbound traffic through, so the rules
    // alone do not settle whether a connection gets in.
    virtual HRESULT STDMETHODCALLTYPE get_BlockAllInboundTraffic(Profile profile, VARIANT_BOOL* block) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_BlockAllInboundTraffic(Profile profile, VARIANT_BOOL block) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NotificationsDisabled(Profile profile, VARIANT_BOOL* disabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_NotificationsDisabled(Profile profile, VARIANT_BOOL disabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_UnicastResponsesToMulticastBroadcastDisabled(Profile profile,
                                                                                       VARIANT_BOOL* disabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_UnicastResponsesToMulticastBroadcastDisabled(Profile profile,
                                                                                       VARIANT_BOOL disabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Rules(INetFwRules** rules) = 0;
    // IUnknown stands in for the specific interface: any interface pointer has the same size, so
    // the entry keeps its place without another declaration.
    virtual HRESULT STDMETHODCALLTYPE get_ServiceRestriction(IUnknown** restriction) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnableRuleGroup(long profiles, BSTR group, VARIANT_BOOL enable) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsRuleGroupEnabled(long profiles, BSTR group, VARIANT_BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE RestoreLocalFirewallDefaults() = 0;
    // Decides for inbound traffic that no rule matches.
    virtual HRESULT STDMETHODCALLTYPE get_DefaultInboundAction(Profile profile, Action* action) = 0;
};

// Has no IID here because IEnumNetworks::Next already hands out pointers of this type, with no
// query needed.
struct INetwork : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetName(BSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDescription(BSTR description) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNetworkId(GUID* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDomainType(long* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNetworkConnections(IUnknown** connections) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimeCreatedAndConnected(DWORD* created_low, DWORD* created_high,
                                                                 DWORD* connected_low, DWORD* connected_high) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsConnectedToInternet(VARIANT_BOOL* connected) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsConnected(VARIANT_BOOL* connected) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnectivity(long* connectivity) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCategory(Category* category) = 0;
};

struct IEnumNetworks : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get__NewEnum(IEnumVARIANT** enumerator) = 0;
    // At the end this returns S_FALSE, which SUCCEEDED accepts, so a loop must compare with S_OK
    // or look at `fetched`.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, INetwork** networks, ULONG* fetched) = 0;
};

struct INetworkListManager : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE GetNetworks(EnumNetwork flags, IEnumNetworks** networks) = 0;
};

// {98325047-C671-4174-8D81-DEFCD3F03186}
inline constexpr GUID IID_INetFwPolicy2 = {
    0x98325047, 0xc671, 0x4174, {0x8d, 0x81, 0xde, 0xfc, 0xd3, 0xf0, 0x31, 0x86}};
// {E2B3C97F-6AE1-41AC-817A-F6F92166D7DD}
inline constexpr GUID CLSID_NetFwPolicy2 = {
    0xe2b3c97f, 0x6ae1, 0x41ac, {0x81, 0x7a, 0xf6, 0xf9, 0x21, 0x66, 0xd7, 0xdd}};
// {AF230D27-BABA-4E42-ACED-F524F22CFCE2}
inline constexpr GUID IID_INetFwRule = {0xaf230d27, 0xbaba, 0x4e42, {0xac, 0xed, 0xf5, 0x24, 0xf2, 0x2c, 0xfc, 0xe2}};
// {2C5BC43E-3369-4C33-AB0C-BE9469677AF4}
inline constexpr GUID CLSID_NetFwRule = {0x2c5bc43e, 0x3369, 0x4c33, {0xab, 0x0c, 0xbe, 0x94, 0x69, 0x67, 0x7a, 0xf4}};
// {9C4C6277-5027-441E-AFAE-CA1F542DA009}
inline constexpr GUID IID_INetFwRules = {0x9c4c6277, 0x5027, 0x441e, {0xaf, 0xae, 0xca, 0x1f, 0x54, 0x2d, 0xa0, 0x09}};
// {DCB00000-570F-4A9B-8D69-199FDBA5723B}
inline constexpr GUID IID_INetworkListManager = {
    0xdcb00000, 0x570f, 0x4a9b, {0x8d, 0x69, 0x19, 0x9f, 0xdb, 0xa5, 0x72, 0x3b}};
// {DCB00C01-570F-4A9B-8D69-199FDBA5723B}
inline constexpr GUID CLSID_NetworkListManager = {
    0xdcb00c01, 0x570f, 0x4a9b, {0x8d, 0x69, 0x19, 0x9f, 0xdb, 0xa5, 0x72, 0x3b}};

}  // namespace dropvane::platform::netfw
