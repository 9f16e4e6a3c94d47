// The null NC interface: commands are dropped; with the HTML switch path
// elements are sampled into the page's vertex and line arrays.
#include "nclink/NInterfaceNull.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "frontend/ScannerInputFile.h"
#include "motion/Geo.h"
#include "nclink/HtmlPathPage.h"

namespace KwKesto {

namespace {

// A number as a standard stream writes a double: six significant digits,
// the shorter of the fixed and the exponent form.
void numberAppend(std::string& out, double value) {
    char text[32];
    int n = std::snprintf(text, sizeof text, "%g", value);
    out.append(text, static_cast<size_t>(n));
}

} // namespace

int64_t NInterfaceNull::listingLineOf(const SourceRange& range) {
    if (!range.valid)
        return -2;
    const int64_t ownLine = int64_t(range.begin.line) - 1;
    if (!sourceInput)
        return ownLine;
    const SourcePosition at = sourceInput->positionOfOffset(range.begin.inputOffset);
    if (at.file != range.begin.file || at.line != range.begin.line || at.column != range.begin.column)
        return ownLine;
    if (lineStartsOf_ != sourceInput) {
        lineStarts_.assign(1, 0);
        const std::string& text = sourceInput->displayTextWhole();
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n')
                lineStarts_.push_back(static_cast<uint32_t>(i + 1));
        lineStartsOf_ = sourceInput;
    }
    auto after = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), range.begin.inputOffset);
    return static_cast<int64_t>(after - lineStarts_.begin()) - 1;
}

void NInterfaceNull::pointsAppend(const Geo& geo, int64_t listingLine, std::string& vertices,
                                  std::string& lineinfo) {
    // The count is bounded before it is truncated: a NaN or huge length
    // must neither overflow the conversion nor flood the page.
    const double wanted = geo.length() * 10.0 + 1.0;
    if (!(wanted >= 1.0))
        return;
    const int32_t n = wanted >= pointsPerElementMax ? pointsPerElementMax : static_cast<int32_t>(wanted);

    char line[24];
    const int lineLength = std::snprintf(line, sizeof line, "\t\t%lld,\n", static_cast<long long>(listingLine));

    for (int32_t i = 0; i < n; ++i) {
        const Vec3 v = geo.pointAt(static_cast<double>(i) / n);
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
            continue;
        vertices += "\t\t";
        numberAppend(vertices, v.x);
        vertices += ",  ";
        numberAppend(vertices, v.y);
        vertices += ",  ";
        numberAppend(vertices, v.z);
        vertices += ",\n";
        lineinfo.append(line, static_cast<size_t>(lineLength));
    }
}

void NInterfaceNull::deliver(std::unique_ptr<NCmd> command) {
    if (!htmlEnabled)
        return;
    if (auto* geo = dynamic_cast<const NCmdGeo*>(command.get()))
        pointsAppend(*geo->geo, listingLineOf(geo->geo->source), vertices, lineinfo);
}

void NInterfaceNull::finish() {
    if (!htmlEnabled)
        return;
    static const std::string noText;
    htmlPathPageWrite(outputPath, vertices, lineinfo, sourceInput ? sourceInput->displayTextWhole() : noText);
}

} // namespace KwKesto
