// The router's registry service: answers the registry-parameter reads (Rix
// ReadWrite, index group 200, write data "key path NUL value name NUL") from
// pairs given on the command line and from a registry file, for keys within
// one allowed subtree only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace KwKesto {

inline constexpr uint32_t ROUTER_REGISTRY_GROUP = 200;

class CRouterRegistry {
public:
    // Keys are answered only at or below this path (compared without case).
    explicit CRouterRegistry(std::string allowedSubtree) : allowed_(std::move(allowedSubtree)) {}

    // "KEY\PATH|NAME=VALUE"; false when the text lacks "|" or "=".
    bool AddPair(const std::string& text);
    // A registry file; false with a message when it cannot be parsed.
    bool LoadXml(const std::string& path, std::string& error);

    // The response payload (u32 result, u32 length, data) of a ReadWrite
    // request payload.
    std::vector<uint8_t> ReadWrite(const uint8_t* payload, uint32_t length) const;

private:
    struct Pair {
        std::string key;
        std::string name;
        std::string value;
    };

    bool Allowed(const std::string& key) const;
    // 0 with the value's text, or a Rix error.
    uint32_t Find(const std::string& key, const std::string& name, std::string& text) const;
    uint32_t FindInDocument(const std::string& key, const std::string& name, std::string& text) const;

    std::string allowed_;
    std::vector<Pair> pairs_;
    pugi::xml_document document_;
};

} // namespace KwKesto
