// CRixWatchServerR3: the core of a Rix server. Peers reach the device's
// symbols through handles, names and index groups, download and upload the
// symbol table and register device notifications. CRixR3 puts it on a port.
// Requests run on the port's receive thread, one at a time.
#pragma once

#include "platform/OsSync.h"
#include "rix/Rix.h"
#include "rix/watch/RixSymbolTable.h"

#include <cstdint>

namespace KwKesto {

class CRixLog;
class CRixWatchClients;
struct RixDynAccess;

// Index groups of the watch server.
inline constexpr uint32_t RIXIGRP_SYM_HNDBYNAME = 0xF003;
inline constexpr uint32_t RIXIGRP_SYM_VALBYNAME = 0xF004;
inline constexpr uint32_t RIXIGRP_SYM_VALBYHND = 0xF005;
inline constexpr uint32_t RIXIGRP_SYM_RELEASEHND = 0xF006;
inline constexpr uint32_t RIXIGRP_SYM_INFOBYNAME = 0xF007;
inline constexpr uint32_t RIXIGRP_SYM_VERSION = 0xF008;
inline constexpr uint32_t RIXIGRP_SYM_INFOBYNAMEEX = 0xF009;
inline constexpr uint32_t RIXIGRP_SYM_DOWNLOAD = 0xF00A;
inline constexpr uint32_t RIXIGRP_SYM_UPLOAD = 0xF00B;
inline constexpr uint32_t RIXIGRP_SYM_UPLOADINFO = 0xF00C;
inline constexpr uint32_t RIXIGRP_SYM_DOWNLOAD2 = 0xF00D;
inline constexpr uint32_t RIXIGRP_SYM_DT_UPLOAD = 0xF00E;
inline constexpr uint32_t RIXIGRP_SYM_UPLOADINFO2 = 0xF00F;
inline constexpr uint32_t RIXIGRP_DATATYPEINFOBYNAMEEX = 0xF011;
inline constexpr uint32_t RIXIGRP_SYM_ADDRBYHND = 0xF012;
inline constexpr uint32_t RIXIGRP_SYM_SET_13 = 0xF013;
inline constexpr uint32_t RIXIGRP_SYM_POINTER_TARGET = 0xF014;
inline constexpr uint32_t RIXIGRP_SYM_SET_15 = 0xF015;
inline constexpr uint32_t RIXIGRP_SYM_REFERENCE_TARGET = 0xF016;
inline constexpr uint32_t RIXIGRP_SUMUP_READ = 0xF080;
inline constexpr uint32_t RIXIGRP_SUMUP_READ_LENGTHS = 0xF083;
inline constexpr uint32_t RIXIGRP_CLIENT_QUERY = 0xF090;

// Invoke id of the server's own requests (the pool requests).
inline constexpr uint32_t RIX_WATCH_OWN_INVOKEID = 0xFE0000;
inline constexpr uint32_t RIX_WATCH_WORK_AREA = 1000;
inline constexpr uint32_t RIX_WATCH_CLIENT_BUFFER = 4096;

class CRixWatchServerR3 : public CRix {
public:
    CRixWatchServerR3();
    ~CRixWatchServerR3() override;

    // Indications served by index group (RixWatchServer.cpp).
    void RixWriteIndication(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                            uint32_t length, const uint8_t* data) override;
    void RixReadIndication(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                           uint32_t length) override;
    void RixReadWriteIndication(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup,
                                uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                const uint8_t* data) override;
    void RixAddDeviceNotificationIndication(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup,
                                            uint32_t indexOffset, RixNotificationAttrib attrib) override;
    void RixDelDeviceNotificationIndication(const LumAddr* source, uint32_t invokeId, uint32_t handle) override;

    // Answers to 255.255.0.0.0.0 go to RixInternalResponse instead of the wire.
    uint32_t RixWriteResponse(const LumAddr* target, uint32_t invokeId, uint32_t result) override;
    uint32_t RixReadResponse(const LumAddr* target, uint32_t invokeId, uint32_t result, uint32_t length,
                             const void* data) override;
    uint32_t RixReadWriteResponse(const LumAddr* target, uint32_t invokeId, uint32_t result, uint32_t length,
                                  const void* data) override;

    // Answers to the server's own requests (invoke id 0xFE0000).
    void RixWriteConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result) override;
    void RixReadConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result, uint32_t length,
                             const uint8_t* data) override;
    // The notification back-off (RixWatchNotify.cpp).
    void RixDeviceNotificationConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result) override;

    // Notifications (RixWatchNotify.cpp).
    virtual uint32_t RixAddNotification(const LumAddr* requester, uint32_t invokeId, uint32_t indexGroup,
                                        uint32_t indexOffset, uint32_t* handle, RixNotificationAttrib attrib,
                                        uint32_t elementCount, uint32_t elementSize);
    virtual uint32_t RixDelNotification(const LumAddr* requester, uint32_t handle);

    // Value access by group and offset (RixWatchServer.cpp). The buffer has
    // room for *length bytes and at least one: the version group (0xF008)
    // answers its byte whatever length is asked.
    virtual uint32_t ReadForWatch(uint32_t indexGroup, uint32_t indexOffset, uint32_t* length, void* buffer);
    virtual uint32_t WriteForWatch(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, const void* data);
    virtual uint32_t RixReservedOperation1();
    virtual uint32_t RixReservedOperation2();
    virtual void GetFileTime(uint64_t* now) = 0;
    virtual uint32_t GetServerCycle();
    virtual void SetServerCycle(uint32_t cycle);
    virtual uint32_t GetSubCycleBase();

    // Client lists (RixWatchNotify.cpp).
    virtual uint32_t InitClientLists(uint32_t cycle, uint32_t count);
    virtual uint32_t GrowClientLists(uint32_t count);
    virtual uint32_t FreeClientLists();

    // Hooks of a derived server (RixWatchServer.cpp).
    virtual uint32_t RixInternalResponse(uint32_t invokeId, uint32_t result, uint32_t length, const void* data);
    // The address of the value, or null; may shorten length.
    virtual void* GetDataAddress(uint32_t indexGroup, uint32_t indexOffset, uint32_t* length);
    // A place a pointer or reference of symbol memory leads to (group 0xF014
    // or 0xF016, target its address): target itself, or another address of
    // the same bytes, when the server vouches for the bytes behind it; may
    // shorten length. Null when it does not know the place; this class
    // knows none, so it serves no target.
    virtual void* GetTargetAddress(uint32_t targetGroup, void* target, uint32_t* length);

    // Symbol table (RixWatchSymbols.cpp). header: 24 bytes; the areas follow
    // it and have been checked to lie inside the received data.
    virtual RixSymbolTable* AllocSymbolData(const RixDownloadHeader& header, const uint8_t* symbolArea,
                                            const uint8_t* typeArea);
    virtual void FreeSymbolData(RixSymbolTable** table);
    virtual uint32_t RixSymbolDownload2(RixSymbolTable** table);
    virtual uint32_t GetSymbolUpload(uint32_t offset, const uint8_t** data, uint32_t* length);
    virtual void ResetSymbolTable();
    virtual uint32_t GetDataTypeUpload(uint32_t offset, const uint8_t** data, uint32_t* length);

    // Names (RixWatchDynamic.cpp); each answers the name length, 0 for none.
    virtual uint32_t GetMemberPath(const uint8_t* type, uint32_t offset, uint32_t size, char* buffer,
                                   uint32_t bufferSize);
    virtual uint32_t GetSymbolNameAt(uint32_t indexGroup, uint32_t indexOffset, uint32_t size, char* buffer,
                                     uint32_t bufferSize);
    virtual uint32_t GetSymbolNameInEntry(const uint8_t* entry, uint32_t indexOffset, uint32_t size, char* buffer,
                                          uint32_t bufferSize);
    virtual uint32_t GetDynSymbolName(const RixDynSymbol* symbol, char* buffer, uint32_t bufferSize,
                                      const uint8_t* const* types, uint32_t typeCount);

    // The data type of that name, over types (or the table's types); null when none.
    virtual const uint8_t* FindDataType(const char* name, const uint8_t* const* types = nullptr,
                                        uint32_t typeCount = 0);

    // Dynamic symbols (RixWatchDynamic.cpp).
    virtual RixDynSymbol* RixGetDynSymbolArrayEntry(uint32_t handle);
    // A handle or 0; error keeps the caller's default unless set.
    virtual uint32_t GetHandleByName(const char* name, uint32_t length, uint32_t* error);
    virtual RixDynSymbol* RixParseSymbol(RixSymbolSlot* symbol, const char* fullName, const char* typeName,
                                         const char* rest, uint32_t indexGroup, uint32_t indexOffset,
                                         uint32_t* error);
    // bounds: dimensions pairs {u32 lower bound, u32 element count} as in a type entry.
    virtual bool ArrayIndexToOffset(uint32_t dimensions, uint32_t elementSize, const uint8_t* bounds,
                                    const uint32_t* indexes, uint32_t* offset);
    virtual bool OffsetToArrayIndex(uint32_t element, uint32_t dimensions, uint32_t elementTotal,
                                    const uint8_t* bounds, uint32_t* indexes);
    virtual uint32_t ReleaseHandle(uint32_t handle);
    virtual void RixIncreaseDynSymPool();

    // Symbol table searches and layout services (RixWatchSymbols.cpp).
    virtual RixSymbolSlot* FindSymbol(const char* name);
    virtual CRixLog* GetLogger();
    virtual void OnSymbolVersionChanged();
    virtual uint32_t GetLayoutSize(const uint8_t* type, uint32_t maxAlign);
    virtual uint32_t GetTypeAlignment(const uint8_t* type, uint32_t maxAlign);
    virtual void AlignMemberOffsets(const uint8_t* type, uint8_t* destination, const uint8_t* source,
                                    uint32_t destinationMaxAlign, uint32_t sourceMaxAlign);
    virtual void AlignMemberOffset(const uint8_t* type, uint8_t* destination, const uint8_t* source,
                                   uint32_t destinationMaxAlign, uint32_t sourceMaxAlign,
                                   uint32_t* destinationOffset, uint32_t* sourceOffset, uint32_t* run);
    virtual const uint8_t* FindDataTypeAt(uint32_t indexGroup, uint32_t indexOffset, uint32_t sizeOrType,
                                          uint32_t mode);
    virtual const uint8_t* FindMemberTypeAt(const uint8_t* type, uint32_t offset, uint32_t sizeOrType,
                                            uint32_t mode);

    virtual bool HasSymbolTable();
    virtual void LockData();
    virtual void UnlockData();
    virtual uint8_t* AllocSymbolMemory(uint64_t bytes);
    virtual void FreeSymbolMemory(uint8_t* memory);

    // One pass over the clients of a list (RixWatchNotify.cpp).
    uint32_t CheckNotificationList(uint64_t now, uint32_t listIndex);
    // True when a notification client of that address is in any client list
    // (false without lists) (RixWatchNotify.cpp).
    bool HasNotificationClient(const LumAddr& address) const;
    // The next notification handle; the counter counts up (RixWatchNotify.cpp).
    uint32_t NextNotificationHandle() { return nextNotificationHandle_++; }
    uint8_t GetSymbolVersion() const { return symbolVersion_; }

    // What a handle names in the current table: the handle slot of a static
    // handle, or the live dynamic symbol, with the symbol entry behind either.
    // fault says why it names nothing; each request answers its own code.
    enum class HandleFault : uint8_t {
        none,
        noTable,
        otherVersion, // not the current symbol version (not checked for anyVersion)
        outOfRange,   // static index beyond the static handles
        noSlot,       // static handle without a symbol in its slot
        noDynSymbol,  // no dynamic symbol, or one released
        inactive,     // a dynamic symbol whose symbol is gone
    };
    struct HandleTarget {
        HandleFault fault = HandleFault::none;
        RixSymbolSlot* slot = nullptr; // static handles
        RixDynSymbol* dyn = nullptr;   // dynamic handles
        const uint8_t* entry = nullptr;
    };
    HandleTarget ResolveHandle(uint32_t handle, bool anyVersion = false);

protected:
    // CheckAndSend on every client of list 0, after a full download; nothing
    // when list 0 is missing or empty (RixWatchNotify.cpp).
    void CheckVersionClients(uint64_t now);

public:

    // Elementary type names (RixWatchSymbols.cpp).
    static uint32_t GetElementarySize(const char* name);
    static uint32_t GetElementaryTypeId(const char* name);
    uint32_t GetTypeSizeByName(const char* name);
    // The 16-byte identifier that ends a data type entry with flag 0x80 (it
    // follows the member entries); null for an entry without one
    // (RixWatchSymbols.cpp).
    static const uint8_t* GetTypeGuid(const uint8_t* type);

protected:
    // The answer to the pool request (invoke id 0xFE0000) (RixWatchDynamic.cpp).
    void OnDynSymPoolAnswer(uint32_t result, uint32_t length, const uint8_t* data);
    // Taking and giving back pool entries of the table (RixWatchDynamic.cpp).
    RixDynAccess DynPoolAccess();
    // The symbol entry describing the dynamic symbol of handle, in a buffer
    // from RixAllocBuffer: 0, 1808 (no live entry, nothing to describe) or
    // 1802 (RixWatchDynamic.cpp).
    uint32_t BuildDynSymbolEntry(uint32_t handle, uint8_t** entry, uint32_t* length);
    // Online change: the dynamic symbols of the old table into the new one
    // (RixWatchSymbols.cpp).
    uint32_t CarryDynSymbols(RixSymbolTable* old, RixDynLink& oldInactive);

    uint32_t staticHandleCount_ = 0;
    uint8_t symbolVersion_ = 0;
    uint32_t usedDynCount_ = 0;
    uint32_t inactiveDynCount_ = 0;
    uint32_t poolRequestPending_ = 0;
    // The last pool request left the pools as they were (refused, given
    // back or unsent): none is sent until the pools have room again.
    uint32_t poolGrowthRefused_ = 0;
    uint32_t downloadBusy_ = 0;
    RixSymbolTable* table_ = nullptr;
    RixDynLink freeDynSymbols_;
    RixDynLink inactiveDynSymbols_;
    OsCriticalSection dataLock_;
    uint32_t nextNotificationHandle_ = 1;
    CRixWatchClients** clientLists_ = nullptr;
    uint32_t clientListCount_ = 0;
    uint32_t serverCycle_ = 0;
    uint8_t workArea_[RIX_WATCH_WORK_AREA] = {};
    uint32_t defaultClientBufferSize_ = RIX_WATCH_CLIENT_BUFFER;

private:
    // Access by handle (RixWatchServer.cpp).
    struct HandleValue {
        uint8_t* address = nullptr; // the value in symbol memory, null when none
        uint32_t size = 0;          // bytes of the value
        bool oneBit = false;
        uint8_t bit = 0;
        bool isStatic = true;
        RixDynSymbol* dyn = nullptr;
    };
    // A read value: at data, length bytes; inMemory when data is symbol memory.
    struct ReadValue {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        bool inMemory = false;
        uint8_t* heap = nullptr; // owned, from RixAllocBuffer
        uint8_t local[64] = {};
    };
    uint32_t findHandleValue(uint32_t handle, bool forWrite, HandleValue* value);
    // GetDataAddress for a value of size bytes; null unless all of them lie behind it.
    void* wholeValueAddress(uint32_t indexGroup, uint32_t indexOffset, uint32_t size);
    // GetTargetAddress for size bytes at target; null unless all of them lie behind it.
    void* wholeTargetAddress(uint32_t targetGroup, uintptr_t target, uint32_t size);
    uint32_t readHandleValue(uint32_t handle, uint32_t length, bool inWatch, ReadValue* out);
    uint32_t writeHandleValue(uint32_t handle, uint32_t length, const uint8_t* data, bool inWatch);
    uint32_t handleByName(const uint8_t* name, uint32_t length, uint32_t* handle);
    void answerHandleRead(const LumAddr* source, uint32_t invokeId, uint16_t commandId, uint32_t handle,
                          uint32_t length, bool lockAll);
    void answerExtendedHandle(const LumAddr* source, uint32_t invokeId, uint32_t handle, uint32_t readLength);
    void answerSumUp(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                     uint32_t readLength, uint32_t writeLength, const uint8_t* data);
    uint32_t answerData(const LumAddr* source, uint32_t invokeId, uint16_t commandId, uint32_t result,
                        uint32_t length, const void* data);
    const uint8_t* symbolEntryOf(uint32_t handle);
};

} // namespace KwKesto
