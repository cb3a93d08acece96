// Row reader of BMP masks (see row_readers.h).
#include "file_rows.h"
#include "image.h"
#include "platform.h"
#include "row_readers.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace raster {

namespace {

// The rows of the image, top line first: for a file stored bottom-up (the
// usual BMP), the stored rows from the end of the file towards its start.
class BmpMaskRows final : public RowReader {
public:
    explicit BmpMaskRows(const std::string& path) : path_(path), file_(open_regular_input(path))
    {
        std::vector<Color32> palette(256);
        if (!ReadBMPLayout(file_.get(), size_of(path), layout_, palette.data()))
            refuse_bmp_layout(path);
        info_.rows = layout_.NbLig;
        info_.columns = layout_.NbCol;
        stored_.resize(layout_.Stride);
        // Rows are read one by one, often backwards: a stream buffer would be
        // refilled at every row for nothing.
        std::setvbuf(file_.get(), nullptr, _IONBF, 0);
        if (layout_.TopDown)
            seek_to(0);
    }

    const RasterInfo& info() const override { return info_; }

    void read_rows(double* const* rows, int count) override
    {
        if (count > layout_.NbLig - next_line_)
            refuse(path_, "has no line " + std::to_string(layout_.NbLig + 1) + ".");
        for (int k = 0; k < count; ++k, ++next_line_) {
            if (!layout_.TopDown)
                seek_to(static_cast<std::uint64_t>(layout_.NbLig - 1 - next_line_));
            if (std::fread(stored_.data(), 1, stored_.size(), file_.get()) != stored_.size())
                refuse_unreadable(path_, errno);
            grey_of(rows[k]);
        }
    }

private:
    void seek_to(std::uint64_t stored_row)
    {
        const std::uint64_t offset = layout_.Offset + stored_row * layout_.Stride;
        if (!seek(offset))
            refuse_unreadable(path_, errno);
    }

    bool seek(std::uint64_t offset) { return platform::seek_file(file_.get(), offset); }

    // A 24-bit pixel gives its mask byte (mask_byte_of_pixel).
    void grey_of(double* values) const
    {
        const unsigned char* const bytes = stored_.data();
        if (layout_.Type != 2) {
            for (int j = 0; j < layout_.NbCol; ++j)
                values[j] = bytes[j];
            return;
        }
        for (int j = 0; j < layout_.NbCol; ++j)
            values[j] = mask_byte_of_pixel(bytes + 3 * static_cast<std::size_t>(j));
    }

    std::string path_;
    platform::File file_;
    BMPLayout layout_;
    RasterInfo info_;
    std::vector<unsigned char> stored_;
    int next_line_ = 0;
};

} // namespace

std::unique_ptr<RowReader> open_bmp_mask(const std::string& path)
{
    return std::make_unique<BmpMaskRows>(path);
}

} // namespace raster
