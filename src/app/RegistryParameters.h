// Registry-style access to the option values that the controller's system
// service serves. Only HKEY_LOCAL_MACHINE exists as a root.
#pragma once

#include <cstdint>
#include <string>

namespace KwKesto {

constexpr intptr_t hkeyLocalMachine = static_cast<intptr_t>(static_cast<int32_t>(0x80000002));

struct RegistryKey;

// 0, or 5 when the root is not HKEY_LOCAL_MACHINE or the service cannot be reached.
uint32_t registryKeyOpen(RegistryKey** handle, intptr_t root, const std::string& path);
// 0, or 1168 when the value cannot be read; size in: buffer size, out: bytes read.
uint32_t registryValueQuery(RegistryKey** handle, const char* name, void* reserved, char* buffer, uint32_t* size);
void registryKeyClose(RegistryKey** handle);

} // namespace KwKesto
