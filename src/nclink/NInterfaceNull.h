// The NC interface of a channel without a kernel: it drops every command,
// or with the HTML switch samples each path element into points and writes
// the page with the path viewer and the source listing at program end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nclink/NInterface.h"

namespace KwKesto {

class Geo;
class ScannerInputFile;
struct SourceRange;

class NInterfaceNull final : public NInterface {
public:
    // Points one element yields at most, whatever its length.
    static constexpr int32_t pointsPerElementMax = 100000;

    NInterfaceNull() = default;
    NInterfaceNull(const NInterfaceNull&) = delete;
    NInterfaceNull& operator=(const NInterfaceNull&) = delete;

    // The points gathered so far stay: a reset of the queue does not take
    // back what the page is to show.
    void reset() override {}
    void blockKeyReset() override {}
    // Takes the command; only path elements leave points, and only with
    // the HTML switch.
    void deliver(std::unique_ptr<NCmd> command) override;
    void modalReset() override {}
    // With the HTML switch: writes the page to outputPath, replacing it.
    // A path that can not be written yields no page.
    void finish() override;
    void blockKeySet(const StreamPosition&) override {}

    // One line "\t\tx,  y,  z,\n" per point of the element and one line
    // "\t\tlistingLine,\n" per point: one point per 0.1 mm from parameter
    // 0, the end point left to the next element. Points with a coordinate
    // that is not finite are left out of both.
    static void pointsAppend(const Geo& geo, int64_t listingLine, std::string& vertices, std::string& lineinfo);

    // The listing line where the range begins: counted in the listing's
    // text when the range lies in sourceInput (so included files count as
    // they are shown), else the range's own line; -2 for no valid range.
    int64_t listingLineOf(const SourceRange& range);

    std::string vertices;
    std::string lineinfo;
    uint8_t htmlEnabled = 0;
    std::string outputPath;
    // The program's source for the listing; not owned, may be null.
    ScannerInputFile* sourceInput = nullptr;

private:
    // Offsets in sourceInput's text at which a listing line starts.
    std::vector<uint32_t> lineStarts_;
    const ScannerInputFile* lineStartsOf_ = nullptr;
};

} // namespace KwKesto
