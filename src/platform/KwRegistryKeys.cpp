// The registry's key and value operations on the parsed document: paths
// resolved component by component, values found by name without regard to
// case, open handles detached from removed keys.
#include "platform/KwRegistry.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace KwKesto {

namespace {

// Handles of opened keys run from 1 to this value.
const KwRegHandle lastOpenHandle = 0x7FFFFFFF;

// pugixml answers an empty string, not null, for a missing attribute or an empty node, so callers
// can use strlen and compare without a check.
const char* nameOf(pugi::xml_node node) {
    return node.attribute("Name").value();
}

// The type test keeps comments and text between the elements from being taken for keys.
bool isKey(pugi::xml_node node) {
    return node.type() == pugi::node_element && strcmp(node.name(), "Key") == 0;
}

// A key directly below the document's top-level element.
bool isRootKey(pugi::xml_node key) {
    return key.parent().parent().type() == pugi::node_document;
}

bool isValue(pugi::xml_node node) {
    return node.type() == pugi::node_element && strcmp(node.name(), "Value") == 0;
}

// The first match in document order wins; an empty node means there is none.
pugi::xml_node valueFind(pugi::xml_node key, const char* name) {
    for (pugi::xml_node v : key.children("Value"))
        if (regNameEquals(nameOf(v), name))
            return v;
    return {};
}

// The class outputs of enumeration and key description: always empty.
uint32_t classClear(char* className, uint32_t* classSize, uint32_t answer) {
    // Without a size pointer the caller's answer passes through unchanged. A size of 0 turns even
    // kwRegOk into kwRegMoreData, as there is no room for the terminator of the empty class name.
    if (!classSize)
        return answer;
    if (className && *classSize != 0) {
        className[0] = '\0';
    } else if (*classSize == 0) {
        answer = kwRegMoreData;
    }
    *classSize = 0;
    return answer;
}

} // namespace

// An empty node stands for two cases: a handle that is not in the map, and one whose key was
// removed and which handlesDrop emptied. Callers answer kwRegBadHandle for both.
pugi::xml_node CKwRegistry::node(KwRegHandle key) const {
    auto it = handles_.find(key);
    return it == handles_.end() ? pugi::xml_node() : it->second;
}

// The key is handed out along with the value because DeleteValue needs the parent to remove the
// child.
uint32_t CKwRegistry::valueLookup(KwRegHandle key, const char* name, pugi::xml_node& k, pugi::xml_node& value) const {
    k = node(key);
    if (!k)
        return kwRegBadHandle;
    value = valueFind(k, name);
    return value ? kwRegOk : kwRegNotFound;
}

// Walks from the handle's key down the path, separated by backslashes. The path must start with a
// non-empty component, so the result lies below the starting key and is not that key itself. With
// create, missing components are appended on the way; without it, the first missing one ends the
// search with kwRegNotFound.
uint32_t CKwRegistry::resolve(KwRegHandle key, const char* path, bool create, pugi::xml_node& out, bool& created) {
    created = false;
    if (!path || !*path || *path == '\\')
        return kwRegInvalidParameter;
    pugi::xml_node at = node(key);
    if (!at)
        return kwRegBadHandle;
    std::string component;
    const char* p = path;
    while (*p) {
        const char* end = strchr(p, '\\');
        if (!end)
            end = p + strlen(p);
        // An empty component ends the walk at the key reached so far. A single trailing backslash
        // does not get here, because the loop has already stopped at the terminator.
        if (end == p)
            break;
        component.assign(p, end);
        pugi::xml_node next;
        // A key just created has no children, so once one component was missing the rest are
        // appended without a search. For "A\B\C" with only A present, B and C are both new, and
        // created is true.
        if (!created)
            for (pugi::xml_node k : at.children("Key"))
                if (regNameEquals(nameOf(k), component.c_str())) {
                    next = k;
                    break;
                }
        if (!next) {
            if (!create)
                return kwRegNotFound;
            next = at.append_child("Key");
            next.append_attribute("Name") = component.c_str();
            created = true;
            dirty_ = true;
        }
        at = next;
        p = *end ? end + 1 : end;
    }
    out = at;
    return kwRegOk;
}

// Picks a free handle number first, then resolves the path and binds the two. On failure result
// and disposition are left untouched, though lastHandle_ has already moved on.
uint32_t CKwRegistry::OpenKey(KwRegHandle key, const char* path, KwRegHandle* result, bool create,
                              uint32_t* disposition) {
    OsCriticalSectionLock guard(lock_);
    if (!path || !*path || *path == '\\' || !result)
        return kwRegInvalidParameter;
    KwRegHandle chosen = lastHandle_;
    // Numbers continue after the last one tried and wrap from 0x7FFFFFFF to 1, so a closed handle
    // is not reused at once. With lastHandle_ 5 and handle 6 still open, 7 is chosen. The
    // predefined roots lie far above this range and cannot collide. The tries limit ends the
    // search when all numbers are taken.
    for (KwRegHandle tries = 0;; ++tries) {
        if (tries == lastOpenHandle)
            return kwRegBadHandle;
        chosen = chosen >= lastOpenHandle ? 1 : chosen + 1;
        if (!handles_.count(chosen))
            break;
    }
    lastHandle_ = chosen;
    pugi::xml_node found;
    bool created = false;
    const uint32_t rc = resolve(key, path, create, found, created);
    if (rc != kwRegOk)
        return rc;
    handles_[chosen] = found;
    *result = chosen;
    if (disposition)
        *disposition = created ? 1 : 2;
    return kwRegOk;
}

uint32_t CKwRegistry::CloseKey(KwRegHandle key) {
    OsCriticalSectionLock guard(lock_);
    return handles_.erase(key) ? kwRegOk : kwRegBadHandle;
}

// Data and size select the mode: without size only existence and type are answered, with size
// alone the needed byte count, with both the data itself.
uint32_t CKwRegistry::QueryValue(KwRegHandle key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size) {
    OsCriticalSectionLock guard(lock_);
    if (!name || (data && !size))
        return kwRegInvalidParameter;
    pugi::xml_node k, value;
    if (const uint32_t rc = valueLookup(key, name, k, value))
        return rc;
    const uint32_t t = regValueType(value);
    if (type)
        *type = t;
    if (!size)
        return kwRegOk;
    // The type has already been reported here, so the caller learns which type was refused.
    if (!regTypeReadable(t)) {
        *size = 0;
        return kwRegAccessDenied;
    }
    const uint32_t needed = regValueSize(value, t);
    if (!data) {
        *size = needed;
        return kwRegOk;
    }
    // The incoming size is the buffer's capacity and must be used before it is overwritten with
    // the needed size. With kwRegMoreData the caller thus knows how much to allocate.
    const bool fits = regValueRead(value, t, data, *size);
    *size = needed;
    return fits ? kwRegOk : kwRegMoreData;
}

// Updates the value of that name or adds a new one. Null data is refused even when size is 0.
uint32_t CKwRegistry::SetValue(KwRegHandle key, const char* name, uint32_t type, const uint8_t* data,
                               uint32_t size) {
    OsCriticalSectionLock guard(lock_);
    if (!name || !data)
        return kwRegInvalidParameter;
    pugi::xml_node k = node(key);
    if (!k)
        return kwRegBadHandle;
    pugi::xml_node value = valueFind(k, name);
    // An existing value keeps its place and the spelling of its name; only type and content
    // change.
    if (value) {
        pugi::xml_attribute typeAttr = value.attribute("Type");
        if (!typeAttr)
            return kwRegNotFound;
        typeAttr = regTypeText(type);
    } else {
        // New values go in front of the first subkey, so that a key's values stay ahead of its
        // subkeys in the file.
        pugi::xml_node firstKey = k.child("Key");
        value = firstKey ? k.insert_child_before("Value", firstKey) : k.append_child("Value");
        if (!value || !value.append_attribute("Name").set_value(name) ||
            !value.append_attribute("Type").set_value(regTypeText(type)))
            return kwRegNotFound;
    }
    // Set before the content is written, because the type or the new element has already changed
    // the document even if regValueWrite fails.
    dirty_ = true;
    return regValueWrite(value, type, data, size);
}

uint32_t CKwRegistry::DeleteValue(KwRegHandle key, const char* name) {
    OsCriticalSectionLock guard(lock_);
    if (!name)
        return kwRegInvalidParameter;
    pugi::xml_node k, value;
    if (const uint32_t rc = valueLookup(key, name, k, value))
        return rc;
    k.remove_child(value);
    dirty_ = true;
    return kwRegOk;
}

// The index counts subkeys from 0 in document order, so removing or adding keys between calls
// shifts the positions. No write times are kept, so lastWrite is 0.
uint32_t CKwRegistry::EnumKey(KwRegHandle key, uint32_t index, char* name, uint32_t* nameSize, char* className,
                              uint32_t* classSize, uint64_t* lastWrite) {
    OsCriticalSectionLock guard(lock_);
    if (!name || !nameSize || *nameSize == 0 || (className && !classSize))
        return kwRegInvalidParameter;
    if (lastWrite)
        *lastWrite = 0;
    pugi::xml_node k = node(key);
    if (!k)
        return kwRegBadHandle;
    pugi::xml_node entry;
    uint32_t i = 0;
    for (pugi::xml_node sub : k.children("Key"))
        if (i++ == index) {
            entry = sub;
            break;
        }
    if (!entry)
        return kwRegNoMoreItems;
    const char* text = nameOf(entry);
    const uint32_t len = static_cast<uint32_t>(strlen(text));
    // A name that does not fit is not copied at all. The size handed back excludes the terminator:
    // for "Setup" it is 5, and the buffer needs 6.
    uint32_t answer = kwRegOk;
    if (len + 1 <= *nameSize)
        memcpy(name, text, len + 1);
    else
        answer = kwRegMoreData;
    *nameSize = len;
    return classClear(className, classSize, answer);
}

uint32_t CKwRegistry::EnumValue(KwRegHandle key, uint32_t index, char* name, uint32_t* nameSize, uint32_t* type,
                                uint8_t* data, uint32_t* dataSize) {
    OsCriticalSectionLock guard(lock_);
    if (!name || !nameSize || *nameSize == 0 || (data && !dataSize))
        return kwRegInvalidParameter;
    pugi::xml_node k = node(key);
    if (!k)
        return kwRegBadHandle;
    if (!k.first_child())
        return kwRegNoMoreItems;
    pugi::xml_node entry;
    uint32_t i = 0;
    // Only values with a Name attribute take up an index; the test comes before i++ so that others
    // are passed over without counting.
    for (pugi::xml_node v : k.children("Value"))
        if (v.attribute("Name") && i++ == index) {
            entry = v;
            break;
        }
    if (!entry)
        return kwRegNoMoreItems;
    const char* text = nameOf(entry);
    const uint32_t len = static_cast<uint32_t>(strlen(text));
    // Returns before the value is read, so type, data and dataSize are untouched and the same
    // index can be retried with a larger buffer.
    if (len + 1 > *nameSize) {
        *nameSize = len;
        return kwRegMoreData;
    }
    memcpy(name, text, len + 1);
    *nameSize = len;
    // QueryValue enters lock_ again on the same thread, so the critical section has to be
    // recursive. Its kwRegMoreData concerns the data only; the name has been delivered by then.
    return QueryValue(key, text, type, data, dataSize);
}

uint32_t CKwRegistry::QueryInfoKey(KwRegHandle key, char* className, uint32_t* classSize, uint32_t* subKeys,
                                   uint32_t* maxSubKeyLen, uint32_t* maxClassLen, uint32_t* values,
                                   uint32_t* maxValueNameLen, uint32_t* maxValueLen, uint32_t* securityDescriptor,
                                   uint64_t* lastWrite) {
    OsCriticalSectionLock guard(lock_);
    if (className && !classSize)
        return kwRegInvalidParameter;
    pugi::xml_node k = node(key);
    if (!k)
        return kwRegBadHandle;
    // One pass over the children gathers counts and maxima. Name lengths exclude the terminator:
    // subkeys "Run" and "Setup" give 5, so a buffer for EnumKey needs 6.
    uint32_t keyCount = 0, keyLen = 0, valueCount = 0, valueLen = 0, dataLen = 0;
    for (pugi::xml_node child : k.children()) {
        const uint32_t len = static_cast<uint32_t>(strlen(nameOf(child)));
        if (isKey(child)) {
            ++keyCount;
            keyLen = std::max(keyLen, len);
        } else if (isValue(child)) {
            ++valueCount;
            valueLen = std::max(valueLen, len);
            const uint32_t t = regValueType(child);
            // Types that QueryValue refuses to read do not count towards the largest data size.
            if (regTypeReadable(t))
                dataLen = std::max(dataLen, regValueSize(child, t));
        }
    }
    if (subKeys)
        *subKeys = keyCount;
    if (maxSubKeyLen)
        *maxSubKeyLen = keyLen;
    if (values)
        *values = valueCount;
    if (maxValueNameLen)
        *maxValueNameLen = valueLen;
    if (maxValueLen)
        *maxValueLen = dataLen;
    if (maxClassLen)
        *maxClassLen = 0;
    if (securityDescriptor)
        *securityDescriptor = 0;
    if (lastWrite)
        *lastWrite = 0;
    // The other outputs are already filled in, so they hold even if a class size of 0 makes this
    // kwRegMoreData.
    return classClear(className, classSize, kwRegOk);
}

// Open handles on removed keys stay in the map without a node.
void CKwRegistry::handlesDrop(pugi::xml_node removed) {
    // Climbs from each handle's key to the top, which also catches handles on keys deeper inside
    // the removed one. It must run before remove_child, as the nodes and their parent links are
    // gone afterwards. An emptied entry keeps its number occupied until CloseKey, so OpenKey
    // cannot give it to another key meanwhile.
    for (auto& entry : handles_)
        for (pugi::xml_node n = entry.second; n; n = n.parent())
            if (n == removed) {
                entry.second = pugi::xml_node();
                break;
            }
}

// Removes one key together with its values. A null or empty path is refused by resolve, so the
// handle's own key cannot be deleted this way.
uint32_t CKwRegistry::DeleteKey(KwRegHandle key, const char* path) {
    OsCriticalSectionLock guard(lock_);
    pugi::xml_node found;
    bool created;
    const uint32_t rc = resolve(key, path, false, found, created);
    if (rc != kwRegOk)
        return rc;
    // Root keys stay, and a key with subkeys has to be removed through DeleteTree.
    if (isRootKey(found) || found.child("Key"))
        return kwRegAccessDenied;
    handlesDrop(found);
    found.parent().remove_child(found);
    dirty_ = true;
    return kwRegOk;
}

uint32_t CKwRegistry::DeleteTree(KwRegHandle key, const char* path) {
    OsCriticalSectionLock guard(lock_);
    // A null path empties the handle's own key but keeps the key and its handle; an empty string
    // is not the same and ends in kwRegInvalidParameter below.
    if (!path) {
        pugi::xml_node k = node(key);
        if (!k)
            return kwRegBadHandle;
        for (pugi::xml_node child = k.first_child(); child;) {
            // The next sibling is fetched first, because the child is no longer valid once
            // removed.
            pugi::xml_node next = child.next_sibling();
            if (isKey(child) || isValue(child)) {
                handlesDrop(child);
                k.remove_child(child);
            }
            child = next;
        }
        dirty_ = true;
        return kwRegOk;
    }
    pugi::xml_node found;
    bool created;
    const uint32_t rc = resolve(key, path, false, found, created);
    if (rc != kwRegOk)
        return rc;
    if (isRootKey(found))
        return kwRegAccessDenied;
    // Unlike DeleteKey this takes subkeys along, so handles at any depth below the key are
    // detached before the subtree goes.
    handlesDrop(found);
    found.parent().remove_child(found);
    dirty_ = true;
    return kwRegOk;
}

} // namespace KwKesto
