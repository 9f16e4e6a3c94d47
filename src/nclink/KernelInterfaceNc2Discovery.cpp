// Discovery of the kernel's channels and groups, the R-parameter layout in
// the controller's shared block (whose first word, r0 of the first channel,
// is the section limit), and the kernel's address that requests are checked
// against.
#include "nclink/KernelInterfaceNc2.h"

#include "base/ExceptionKesto.h"
#include "base/Log.h"
#include "model/TypeSystem.h"
#include "model/Variable.h"
#include "nclink/ChannelNc2.h"
#include "nclink/ExceptionRix.h"
#include "nclink/Messages.h"
#include "rix/RixErrors.h"
#include "vm/Controller.h"
#include "vm/StackmachineEntry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace KwKesto {

namespace {

// The answer and error code of a failed discovery.
constexpr uint32_t discoveryFailed = 0x4000;
// Channel and group ids are the low byte of their index groups.
constexpr uint32_t idMax = 255;
// This is also the stride of the rParameters keys: R-parameter n of channel c is found under c *
// 1000 + n, so r5 of channel 2 has the key 2005. The request handlers build the same key from a
// constant of their own, so the two values must stay equal.
constexpr uint32_t rParameterCount = 1000;
// r0 .. r899 belong to each channel, the rest are shared.
constexpr uint32_t rParametersPrivate = 900;
constexpr uint32_t nameSize = 100;

constexpr uint32_t groupTables = 0x1100;
constexpr uint32_t groupChannel = 0x2000; // + channel id
constexpr uint32_t groupGroup = 0x3000;   // + group id
constexpr uint32_t offsetChannelCount = 1;
constexpr uint32_t offsetChannelIds = 0x31;
constexpr uint32_t offsetGroupCount = 2;
constexpr uint32_t offsetGroupIds = 0x32;
constexpr uint32_t offsetName = 2;
constexpr uint32_t offsetChannelItpType = 4;
constexpr uint32_t offsetChannelBuffsize = 5;
constexpr uint32_t offsetGroupType = 3;
constexpr uint32_t offsetGroupChannelId = 0x21;
constexpr uint32_t offsetGroupChannelType = 0x23;
constexpr uint32_t offsetGroupNrInChannel = 0x24;

// Only channels of this interpolation type and groups of this channel type are used.
constexpr uint32_t itpTypeUsed = 1;
constexpr uint32_t groupChannelTypeUsed = 2;

// Synchronous reads of the kernel's tables; a failed or short read raises
// the table's error (code 0x4000).
class TableReader {
public:
    TableReader(CRixSync& client, const LumAddr& kernel) : client_(client), kernel_(kernel) {}

    uint32_t u32(uint32_t group, uint32_t offset, const char* failure) {
        uint32_t value = 0;
        read(group, offset, sizeof value, &value, failure);
        return value;
    }

    // count ids; each must be a channel or group id.
    std::vector<uint32_t> ids(uint32_t group, uint32_t offset, uint32_t count, const char* failure,
                              const char* rangeFailure) {
        // The caller has already limited count to 255, so the byte length below is at most 1020
        // and cannot overflow. A reply with fewer ids than the count promised is refused by
        // read().
        std::vector<uint32_t> out(count);
        read(group, offset, count * uint32_t(sizeof(uint32_t)), out.data(), failure);
        // A larger id would run out of the low byte of the index group: 0x2000 + 256 is 0x2100,
        // which no longer belongs to the channel tables.
        for (uint32_t id : out)
            rixAssert(id <= idMax, discoveryFailed, rangeFailure);
        return out;
    }

    // Up to the first zero byte within the bytes received.
    std::string name(uint32_t group, uint32_t offset, const char* failure) {
        char buffer[nameSize] = {};
        uint32_t received = 0;
        // Unlike read(), this accepts a reply shorter than asked for, because names vary in length
        // and nameSize is just the upper limit.
        const uint32_t result = client_.RixSyncReadEx(&kernel_, group, offset, nameSize, buffer, &received);
        rixAssert(result == RIXERR_NOERROR, discoveryFailed, failure);
        // A name that fills the buffer has no terminating zero, so the search for one is bounded
        // by the bytes received and by the buffer.
        const size_t length = std::min<size_t>(received, nameSize);
        return std::string(buffer, strnlen(buffer, length));
    }

private:
    void read(uint32_t group, uint32_t offset, uint32_t length, void* data, const char* failure) {
        uint32_t received = 0;
        const uint32_t result = client_.RixSyncReadEx(&kernel_, group, offset, length, data, &received);
        rixAssert(result == RIXERR_NOERROR && received == length, discoveryFailed, failure);
    }

    // The client is borrowed and must outlive the reader; the kernel's address is a copy.
    CRixSync& client_;
    LumAddr kernel_;
};

} // namespace

// Rebuilds the channels, answers the event, and then lays out the R-parameters and sends the
// channel states. A discovery error that is caught part way does not remove the channels added
// before it: the layout and the states below still run for them.
void KernelInterfaceNc2::InitInterpreter(RixServerBuffered::Cmd& event) {
    Log::print(logDebugKiState, kiNc2InitInterpreter);
    channelClear();
    rVariables.clear();
    rParameters.clear();

    uint32_t answer = RIXERR_NOERROR;
    try {
        const LumAddr kernel{server->GetNetId(), kernelPort};
        auto reads = std::make_unique<CRixSync>(0, 1, nullptr);
        TableReader table(*reads, kernel);

        const uint32_t channelCount = table.u32(groupTables, offsetChannelCount, kiNc2ReadChannelCount);
        Log::print(logDebugKiState, kiNc2InitChannelCount, int(channelCount));
        // The count comes from the kernel and sizes both the vector and the read of the ids, so it
        // is checked before either.
        rixAssert(channelCount <= idMax, discoveryFailed, kiNc2TooManyChannels);
        std::vector<uint32_t> channelIds;
        if (channelCount != 0)
            channelIds = table.ids(groupTables, offsetChannelIds, channelCount, kiNc2ReadChannelIds,
                                   kiNc2ChannelIdRange);
        for (uint32_t id : channelIds) {
            // Two channels with one id would claim the same rParameters keys. The lookup covers
            // the channels added so far, not those skipped for their interpolation type.
            runtimeAssert(channelById(id) == nullptr, kiNc2ChannelIdTwice);
            const std::string name = table.name(groupChannel + id, offsetName, kiNc2ReadChannelName);
            const uint32_t bufferSize = table.u32(groupChannel + id, offsetChannelBuffsize, kiNc2ReadChannelBuffsize);
            const uint32_t itpType = table.u32(groupChannel + id, offsetChannelItpType, kiNc2ReadChannelItpType);
            if (itpType == itpTypeUsed)
                channelAdd(std::make_unique<ChannelNc2>(this, id, name, bufferSize, itpTypeUsed).release());
        }

        const uint32_t groupCount = table.u32(groupTables, offsetGroupCount, kiNc2ReadGroupCount);
        Log::print(logDebugKiState, kiNc2InitGroupCount, int(groupCount));
        rixAssert(groupCount <= idMax, discoveryFailed, kiNc2TooManyGroups);
        std::vector<uint32_t> groupIds;
        if (groupCount != 0)
            groupIds = table.ids(groupTables, offsetGroupIds, groupCount, kiNc2ReadGroupIds, kiNc2GroupIdRange);
        for (uint32_t id : groupIds) {
            // This is read first so that a group of another channel type costs one read instead of
            // five.
            if (table.u32(groupGroup + id, offsetGroupChannelType, kiNc2ReadGroupChannelType) != groupChannelTypeUsed)
                continue;
            const uint32_t type = table.u32(groupGroup + id, offsetGroupType, kiNc2ReadGroupType);
            const std::string name = table.name(groupGroup + id, offsetName, kiNc2ReadGroupName);
            const uint32_t channelId = table.u32(groupGroup + id, offsetGroupChannelId, kiNc2ReadGroupChannelId);
            ChannelNc2* channel = channelById(channelId);
            // The group's channel may have been skipped above for its interpolation type; such a
            // group is passed over and is no failure of the discovery.
            if (channel == nullptr)
                continue;
            const uint32_t nrInChannel = table.u32(groupGroup + id, offsetGroupNrInChannel, kiNc2ReadGroupNrInChannel);
            channel->groupAdd(std::make_unique<GroupNc2>(id, type, name, nrInChannel).release());
        }
    } catch (const ExceptionRix& error) {
        Log::print(logError, kiNc2InitFailed, error.what());
        answer = error.code;
    } catch (const ExceptionKesto& error) {
        Log::print(logError, kiNc2InitFailed, error.what());
        answer = discoveryFailed;
    }
    // The answer is settled here, so nothing that happens in the layout or the state messages
    // below can change the code the kernel receives.
    server->ReplyError(const_cast<LumHeader*>(event.header()), answer);

    rParametersLayout();
    // sectionLimitWord() returns null while this is 0, so it is set after the layout has given the
    // block its variables and zeroed it.
    sectionsOn = 1;
    // The first state that cannot be sent ends the loop; the channels after it get no message from
    // here.
    for (const std::unique_ptr<ChannelNc2>& channel : channels) {
        try {
            channel->stateSend(ChannelNc2::itpState(channel->entry->state()));
        } catch (const std::exception&) {
            break;
        }
    }
}

// Creates the variables in the order of n, and for the private ones by channel within each n. With
// channels 1 and 2 the order is r0 of 1, r0 of 2, r1 of 1 and so on, then one variable each for
// r900 to r999: 2 * 900 + 100 = 1900 variables.
void KernelInterfaceNc2::rParametersLayout() {
    controller->sharedMemoryClear();
    for (uint32_t n = 0; n < rParameterCount; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "r%u", n);
        auto variable = [&] {
            rVariables.push_back(
                std::make_unique<Variable>(&controller->memory(), name, lrealType, varRParameter, accessNone));
            return rVariables.back().get();
        };
        if (n < rParametersPrivate) {
            for (const std::unique_ptr<ChannelNc2>& channel : channels) {
                Variable* own = variable();
                rParameters[channel->id * rParameterCount + n] = own->offset();
                controller->addVariable(channel->entry, own);
            }
        } else {
            // This is created outside the loop over the channels, so every channel's key leads to
            // the same offset. Without channels the variable still exists, but no key does.
            Variable* shared = variable();
            for (const std::unique_ptr<ChannelNc2>& channel : channels)
                rParameters[channel->id * rParameterCount + n] = shared->offset();
            controller->addVariable(nullptr, shared);
        }
    }
    controller->attachMemory();
    // All bits zero is the double 0.0, so each R-parameter starts at zero.
    std::fill_n(controller->sharedData(), controller->sharedSize(), uint64_t(0));
}

bool KernelInterfaceNc2::fromKernel(const LumAddr& source) const { return server->fromRequester(source); }

// The key must be built with n below 1000, as channel 1 with n = 1000 would give 2000, the key of
// r0 of channel 2. The stored offset counts 8-byte words. Null means an unknown key, a block that
// is not attached or an offset beyond its end; the request handlers turn it into an error code.
uint64_t* KernelInterfaceNc2::rParameterWord(uint32_t key) const {
    const auto it = rParameters.find(key);
    if (it == rParameters.end() || controller->sharedData() == nullptr || it->second >= controller->sharedSize())
        return nullptr;
    return controller->sharedData() + it->second;
}

uint64_t* KernelInterfaceNc2::sectionLimitWord() const {
    if (sectionsOn == 0 || controller->sharedData() == nullptr || controller->sharedSize() == 0)
        return nullptr;
    return controller->sharedData();
}

} // namespace KwKesto
