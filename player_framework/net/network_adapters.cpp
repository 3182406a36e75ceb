/*
 * Reads the system's IPv4 adapter table, keeps the wired and wireless adapters that have an
 * address and no "VMware" in their description, and turns each into an AdapterEntry.
 * EnumNetworkAdapters fetches the raw list, CollectAdapters filters and converts it, and
 * GetFirstAdapterMac takes the first kept entry.
 */
#include "net/network_adapters.h"

#include <cstdio>
#include <vector>

#include "helpers/text_util.h"

namespace {

constexpr UINT kTypeEthernet = 6;   // MIB_IF_TYPE_ETHERNET
constexpr UINT kTypeWireless = 71;  // IF_TYPE_IEEE80211

}  // namespace

// Two lowercase hex digits per byte, with a dash before every byte but the first: {0x00, 0x1a}
// gives "00-1a", and length 0 gives "".
std::string FormatMac(const unsigned char* address, unsigned length) {
  std::string mac;
  for (unsigned i = 0; i < length; ++i) {
    char part[4];
    std::snprintf(part, sizeof part, "%02x", address[i]);
    if (i != 0) mac += '-';
    mac += part;
  }
  return mac;
}

void CollectAdapters(const IP_ADAPTER_INFO* list, std::vector<AdapterEntry>& out) {
  for (const IP_ADAPTER_INFO* a = list; a != nullptr; a = a->Next) {
    if (a->Type != kTypeEthernet && a->Type != kTypeWireless) continue;
    AdapterEntry entry;
    entry.name = ToWide(a->AdapterName, CP_ACP);
    entry.description = ToWide(a->Description, CP_ACP);
    entry.ip = a->IpAddressList.IpAddress.String;
    entry.gateway = a->GatewayList.IpAddress.String;
    // Clamped to the array's size, so FormatMac never reads past Address.
    const unsigned length = a->AddressLength < MAX_ADAPTER_ADDRESS_LENGTH
                                ? a->AddressLength
                                : MAX_ADAPTER_ADDRESS_LENGTH;
    entry.mac = FormatMac(a->Address, length);
    entry.type = static_cast<int>(a->Type);
    if (entry.ip == "0.0.0.0") continue;
    if (std::string(a->Description).find("VMware") != std::string::npos) continue;
    out.push_back(std::move(entry));
  }
}

void EnumNetworkAdapters(std::vector<AdapterEntry>& out) {
  ULONG size = sizeof(IP_ADAPTER_INFO);
  std::vector<unsigned char> buffer(size);
  ULONG rc = ::GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
  // The first call has room for one entry. On overflow, size holds the bytes needed, so one resize
  // and retry suffices. Any other failure leaves out untouched.
  if (rc == ERROR_BUFFER_OVERFLOW) {
    buffer.resize(size);
    rc = ::GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
  }
  if (rc != NO_ERROR) return;
  CollectAdapters(reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data()), out);
}

std::string GetFirstAdapterMac() {
  std::vector<AdapterEntry> adapters;
  EnumNetworkAdapters(adapters);
  return adapters.empty() ? std::string() : adapters.front().mac;
}
