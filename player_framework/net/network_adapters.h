// The machine's wired and wireless adapters from the system's adapter table; the live player
// names the machine in its reports by the first one's hardware address.
#pragma once

#include <windows.h>

#include <iphlpapi.h>

#include <string>
#include <vector>

struct AdapterEntry {
  std::wstring name;
  std::wstring description;
  std::string ip;       // first IPv4 address, dotted
  std::string gateway;  // first gateway, dotted
  std::string mac;      // "00-1a-2b-3c-4d-5e"; empty for an address of length 0
  int type = 0;
};

// Appends the adapters kept from a GetAdaptersInfo list: Ethernet and 802.11 only, none
// without an address ("0.0.0.0") and none whose description contains "VMware".
void CollectAdapters(const IP_ADAPTER_INFO* list, std::vector<AdapterEntry>& out);
void EnumNetworkAdapters(std::vector<AdapterEntry>& out);
// The first kept adapter's mac; empty when there is none.
std::string GetFirstAdapterMac();
// "%02x" per byte joined by "-".
std::string FormatMac(const unsigned char* address, unsigned length);
