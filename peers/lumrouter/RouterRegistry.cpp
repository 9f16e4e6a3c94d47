/*
 * Serves single registry values to peers that send packed read requests. ReadWrite checks the
 * request's layout, splits out key path and value name, applies the allowed subtree and only then
 * looks the value up; a failed step returns at once with an error code and no data. The lookup
 * tries the pairs first and then the XML document, so a pair hides a file value of the same key
 * and name. AddPair and LoadXml fill those two stores, and reading leaves them unchanged.
 */
#include "lumrouter/RouterRegistry.h"

#include "platform/RegistryXml.h"
#include "rix/RixCommands.h"

#include <strings.h>

#include <cstring>

namespace KwKesto {

namespace {

bool sameText(const std::string& a, const std::string& b) { return regNameEquals(a.c_str(), b.c_str()); }

// Without a text the payload is 8 bytes with length 0; the text "7" gives length 2, its NUL
// counted, and 10 bytes.
std::vector<uint8_t> answer(uint32_t result, const std::string* text = nullptr) {
    const uint32_t count = text != nullptr ? static_cast<uint32_t>(text->size() + 1) : 0;
    std::vector<uint8_t> payload(8 + count);
    RixPut32(payload.data(), result);
    RixPut32(payload.data() + 4, count);
    if (text != nullptr)
        std::memcpy(payload.data() + 8, text->c_str(), count); // with its NUL
    return payload;
}

// The "Key" child of node whose Name matches (without case); a missing Name
// is the empty name.
pugi::xml_node childNamed(pugi::xml_node node, const char* element, const std::string& name) {
    for (pugi::xml_node child : node.children(element))
        if (regNameEquals(child.attribute("Name").as_string(), name.c_str()))
            return child;
    return {};
}

} // namespace

bool CRouterRegistry::AddPair(const std::string& text) {
    const size_t bar = text.find('|');
    // Searching for "=" from the bar on lets the key hold one, and the value may hold more:
    // "A=B|N=x=y" gives key "A=B", name "N", value "x=y". A missing bar carries over into equals,
    // so one test below covers both.
    const size_t equals = bar == std::string::npos ? bar : text.find('=', bar);
    if (equals == std::string::npos || bar == 0)
        return false;
    pairs_.push_back({text.substr(0, bar), text.substr(bar + 1, equals - bar - 1), text.substr(equals + 1)});
    return true;
}

bool CRouterRegistry::LoadXml(const std::string& path, std::string& error) {
    const pugi::xml_parse_result result = document_.load_file(path.c_str());
    if (!result) {
        error = std::string("cannot read the registry file ") + path + ": " + result.description();
        return false;
    }
    return true;
}

// The character after the prefix must be a backslash, or a sibling would pass: root "A\B" admits
// "a\b" and "A\B\C" but not "A\BC".
bool CRouterRegistry::Allowed(const std::string& key) const {
    return key.size() >= allowed_.size() && strncasecmp(key.c_str(), allowed_.c_str(), allowed_.size()) == 0 &&
           (key.size() == allowed_.size() || key[allowed_.size()] == '\\');
}

uint32_t CRouterRegistry::Find(const std::string& key, const std::string& name, std::string& text) const {
    for (const Pair& pair : pairs_) {
        if (sameText(pair.key, key) && sameText(pair.name, name)) {
            text = pair.value;
            return RIXERR_NOERROR;
        }
    }
    return FindInDocument(key, name, text);
}

uint32_t CRouterRegistry::FindInDocument(const std::string& key, const std::string& name, std::string& text) const {
    pugi::xml_node node = childNamed(document_.child("KwRegistry"), "Key", "HKLM");
    // Descends one "Key" element per path part: "AB\C" looks up "AB" from 0, then "C" from 3, and
    // stops when at becomes 5. A part that is not found leaves a null node, which ends the loop.
    for (size_t at = 0; node && at <= key.size();) {
        size_t end = key.find('\\', at);
        if (end == std::string::npos)
            end = key.size();
        node = childNamed(node, "Key", key.substr(at, end - at));
        at = end + 1;
    }
    const pugi::xml_node value = node ? childNamed(node, "Value", name) : pugi::xml_node();
    if (!value)
        return RIXERR_NOTFOUND;
    const uint32_t type = regValueType(value);
    switch (type) {
    case kwRegSz:
    case kwRegExpandSz:
        text = value.text().get();
        return RIXERR_NOERROR;
    case kwRegDword: {
        uint8_t data[4];
        regValueRead(value, type, data, sizeof data);
        text = std::to_string(RixGet32(data));
        return RIXERR_NOERROR;
    }
    case kwRegQword: {
        uint8_t data[8];
        regValueRead(value, type, data, sizeof data);
        text = std::to_string(RixGet64(data));
        return RIXERR_NOERROR;
    }
    default: // binary and multi-string values have no single text
        return RIXERR_INCOMPATIBLE;
    }
}

std::vector<uint8_t> CRouterRegistry::ReadWrite(const uint8_t* payload, uint32_t length) const {
    if (RixPayloadCheck(RixCmdReadWrite, false, payload, length) != RIXERR_NOERROR)
        return answer(RIXERR_INVALIDSIZE);
    if (RixGet32(payload) != ROUTER_REGISTRY_GROUP)
        return answer(RIXERR_INVALIDGRP);
    if (RixGet32(payload + 4) != 0)
        return answer(RIXERR_INVALIDOFFSET);
    const uint32_t readLength = RixGet32(payload + 8);
    const uint32_t count = RixGet32(payload + 12);
    const char* data = reinterpret_cast<const char*>(payload + 16);

    // Exactly two texts, each ended by a NUL; the key path has no empty part.
    const char* firstNul = count >= 2 ? static_cast<const char*>(std::memchr(data, 0, count)) : nullptr;
    // "K", NUL, "N", NUL passes with count 4, and an empty value name passes as "K", NUL, NUL.
    // "K", NUL alone fails because its first NUL is also its last byte.
    if (firstNul == nullptr || data[count - 1] != '\0' || firstNul == data + count - 1 ||
        std::memchr(firstNul + 1, 0, data + count - 1 - (firstNul + 1)) != nullptr)
        return answer(RIXERR_INVALIDDATA);
    const std::string key(data, firstNul);
    const std::string name(firstNul + 1);
    if (key.empty() || key.front() == '\\' || key.back() == '\\' || key.find("\\\\") != std::string::npos)
        return answer(RIXERR_INVALIDDATA);

    // Checked before the lookup, so a denied key gets the same answer whether or not it exists.
    if (!Allowed(key))
        return answer(RIXERR_ACCESSDENIED);
    std::string text;
    if (uint32_t error = Find(key, name, text))
        return answer(error);
    if (text.size() + 1 > readLength) // a cut value would lose its NUL
        return answer(RIXERR_INVALIDSIZE);
    return answer(RIXERR_NOERROR, &text);
}

} // namespace KwKesto
