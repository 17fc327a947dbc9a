#include "loading/volume_readers.h"

#include "model/volume_view_limits.h"

#include "qorvex/core/array_stats.h"
#include "qorvex/core/errors.h"
#include "qorvex/core/pytext.h"

#include <QFileInfo>

#include <cmath>
#include <limits>

namespace strataview::loading {

using qorvex::DType;
using qorvex::NdArray;

namespace {

QString lowerExtension(const QString& path) { return qorvex::splitext(path).second.toLower(); }

bool isRegularFile(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

// A leading axis of length 1 as a view on the same buffer.
ArrayPtr withFrameAxis(const ArrayPtr& a) {
    auto strides = a->strides();
    // The frame stride of a contiguous image keeps the view contiguous.
    strides.insert(strides.begin(), a->size());
    qorvex::Shape shape = a->shape();
    shape.insert(shape.begin(), 1);
    return NdArray::fromBuffer(a->dtype(), std::move(shape), std::move(strides), a->offset(), a->buffer());
}

// TIFF's PlanarConfiguration of pages stored as one plane per sample.
constexpr double kSeparatePlanes = 2;

// The grey volume of a TIFF stack. Pages stored as separate sample planes,
// (C, H, W) or (N, C, H, W), take the interleaved layout, (H, W, C) or
// (N, H, W, C), that asGrayscaleVolume reads as colour.
ArrayPtr stackGreyVolume(const qorvex::StackImage& stack) {
    ArrayPtr image = stack.image;
    if (image && image->ndim() >= 3 && stack.info.value(QStringLiteral("samples_per_pixel")).toDouble() > 1 &&
        stack.info.value(QStringLiteral("planar_configuration")).toDouble() == kSeparatePlanes)
        image = image->ndim() == 3 ? image->transpose({1, 2, 0}) : image->transpose({0, 2, 3, 1});
    return asGrayscaleVolume(image);
}

// A TIFF stack as a grey volume, not yet cleaned.
ArrayPtr tiffGreyVolume(const QString& path, const qorvex::ProgressCallback& progress) {
    return stackGreyVolume(qorvex::FileIO::read_stack_image_file(path, progress));
}

// Summarises the parts a reader hands over; the summary is the volume's
// when the parts held all of its elements, on all of its rows.
class SummaryWhileRead {
public:
    qorvex::PartCallback callback() {
        return [this](const NdArray& part, std::int64_t firstRow) { m_parts.add(part, firstRow); };
    }
    ReadVolume of(ArrayPtr volume) const {
        const qorvex::FiniteSummary& s = m_parts.summary();
        if (!volume || volume->ndim() != 3 || s.elements() != volume->size() ||
            static_cast<std::int64_t>(s.profileSum.size()) != volume->dim(1))
            return volume;
        return {std::move(volume), m_parts.summary()};
    }

private:
    qorvex::PartsSummary m_parts{1};
};

ReadVolume tiffReadVolume(const QString& path, const qorvex::ProgressCallback& progress) {
    SummaryWhileRead summary;
    const qorvex::StackImage stack = qorvex::FileIO::read_stack_image_file(path, progress, summary.callback());
    const ArrayPtr& image = stack.image;
    const ArrayPtr grey = stackGreyVolume(stack);
    // A grey conversion makes new values, which the parts did not hold.
    if (grey != image) return grey;
    return summary.of(grey);
}

ArrayPtr dicomVolume(const QString& path) {
    ArrayPtr image = qorvex::FileIO::read_dicom_file(path, true);
    if (image && image->ndim() == 2) return withFrameAxis(image);
    return image;
}

template <class T> T fromGrey(float g) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(g);
    } else if constexpr (std::is_same_v<T, bool>) {
        return g != 0.0f;
    } else {
        // The weights add up to 1, so grey stays within the channels' range;
        // the clamp only guards the float rounding at the type's ends.
        const double lo = static_cast<double>(std::numeric_limits<T>::lowest());
        const double hi = static_cast<double>(std::numeric_limits<T>::max());
        const double v = std::trunc(static_cast<double>(g));
        if (!(v > lo)) return std::numeric_limits<T>::lowest();
        if (!(v < hi)) return std::numeric_limits<T>::max();
        return static_cast<T>(v);
    }
}

// (pixels, channels) contiguous -> (pixels) grey of the same type.
ArrayPtr greyOf(const ArrayPtr& colour, qorvex::Shape outShape) {
    const ArrayPtr c = colour->contiguous();
    const std::int64_t channels = c->shape().back();
    if (channels < 3)
        throw qorvex::ValueError(QStringLiteral("a colour image needs at least three channels, this one has %1")
                                     .arg(channels));
    qorvex::ArrayBuilder out(c->dtype(), std::move(outShape), qorvex::Buffer::Uninitialized{});
    const std::int64_t pixels = out.size();
    qorvex::visitDType(c->dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* src = c->origin<T>();
        T* dst = out.data<T>();
        const float w0 = 0.299f, w1 = 0.587f, w2 = 0.114f;
        for (std::int64_t i = 0; i < pixels; ++i) {
            const T* p = src + i * channels;
            // Three separate float32 products and sums, no fused multiply-add
            // (this file is built with -ffp-contract=off).
            float g = w0 * static_cast<float>(p[0]);
            g = g + w1 * static_cast<float>(p[1]);
            g = g + w2 * static_cast<float>(p[2]);
            dst[i] = fromGrey<T>(g);
        }
    });
    return std::move(out).finish();
}

}  // namespace

ReadVolume readOCTVolume(const QString& path, const qorvex::ProgressCallback& progress) {
    if (!isRegularFile(path)) return nullptr;
    const QString ext = lowerExtension(path);
    if (ext == ".foct" || ext == ".oct") return qorvex::FileIO::read_foct_file(path, progress);
    if (ext == ".dcm") return dicomVolume(path);
    if (ext == ".ioct") return qorvex::FileIO::read_ioct_file(path, progress);
    if (ext == ".mat") {
        SummaryWhileRead summary;
        return summary.of(qorvex::FileIO::read_mat_oct_file(path, progress, summary.callback()));
    }
    if (ext == ".tif" || ext == ".tiff") return tiffReadVolume(path, progress);
    return nullptr;
}

ReadVolume readOCTAVolume(const QString& path, const qorvex::ProgressCallback& progress) {
    if (!isRegularFile(path)) return nullptr;
    const QString ext = lowerExtension(path);
    if (ext == ".ssada") return qorvex::FileIO::read_ssada_file(path, progress);
    if (ext == ".dcm") return dicomVolume(path);
    if (ext == ".octa") return qorvex::FileIO::read_octa_file(path, progress);
    if (ext == ".mat") {
        SummaryWhileRead summary;
        return summary.of(qorvex::FileIO::read_mat_octa_file(path, progress, summary.callback()));
    }
    if (ext == ".tif" || ext == ".tiff") return tiffReadVolume(path, progress);
    return nullptr;
}

ArrayPtr loadOCTFile(const QString& path, const qorvex::ProgressCallback& progress) {
    return readOCTVolume(path, progress).volume;
}

ArrayPtr loadOCTAFile(const QString& path, const qorvex::ProgressCallback& progress) {
    return readOCTAVolume(path, progress).volume;
}

ArrayPtr loadTiffVolume(const QString& path, const qorvex::ProgressCallback& progress) {
    return sanitizeFloatVolume(tiffGreyVolume(path, progress));
}

ArrayPtr asGrayscaleVolume(const ArrayPtr& image) {
    if (!image) return nullptr;
    const auto& s = image->shape();
    switch (image->ndim()) {
    case 2:
        return withFrameAxis(image);
    case 3: {
        const std::int64_t c = s[2];
        if ((c == 3 || c == 4) && c < s[0] && c < s[1]) return greyOf(image, {1, s[0], s[1]});
        return image;
    }
    case 4:
        return greyOf(image, {s[0], s[1], s[2]});
    default:
        return nullptr;
    }
}

namespace {

// [lo, hi] of a range that holds no infinity; [0, 1] when there is none.
Range rangeOf(const qorvex::MinMax& mm) {
    if (!mm.found || !std::isfinite(mm.min) || !std::isfinite(mm.max)) return {0.0, 1.0};
    return {mm.min, mm.max <= mm.min ? mm.min + 1.0 : mm.max};
}

// The clean-up of sanitizeFloatVolume, given the volume's finite range.
ArrayPtr cleaned(const ArrayPtr& data, const qorvex::FiniteRange& r, std::int64_t* replaced) {
    if (replaced) *replaced = r.nonFinite;
    if (r.nonFinite == 0) return data;
    if (!r.finite.found) {
        if (replaced) *replaced = data->size();
        return NdArray::zeros(data->dtype(), data->shape());
    }
    return qorvex::replaceNonFinite(*data, 0.0, r.finite.max, r.finite.min);
}

}  // namespace

ArrayPtr sanitizeFloatVolume(const ArrayPtr& data, std::int64_t* replaced) {
    if (replaced) *replaced = 0;
    if (!data || !qorvex::isFloating(data->dtype()) || data->size() == 0) return data;
    return cleaned(data, qorvex::finiteRange(*data), replaced);
}

Range dataIntensityRange(const ArrayPtr& data) {
    if (!data || data->size() == 0) return {0.0, 1.0};
    return rangeOf(qorvex::nanMinMax(*data));
}

Range CleanVolume::range() const { return rangeOf(summary.finite); }

CleanVolume cleanVolume(const ArrayPtr& volume, std::optional<qorvex::FiniteSummary> known) {
    CleanVolume c{volume, known ? std::move(*known) : qorvex::summarizeFinite(*volume, 1)};
    if (c.summary.nonFinite == 0) return c;
    // Rare: the clean copy is summarised again, so that the range and the
    // profile are those of what the window shows.
    c.volume = cleaned(volume, c.summary, &c.replaced);
    c.summary = qorvex::summarizeFinite(*c.volume, 1);
    return c;
}

QString volumeProblem(const ArrayPtr& volume) {
    if (!volume) return QStringLiteral("holds no volume");
    if (volume->ndim() != 3)
        return QStringLiteral("holds a %1-D array %2, not a 3-D volume").arg(volume->ndim()).arg(volume->shapeText());
    if (volume->size() == 0) return QStringLiteral("holds an empty volume %1").arg(volume->shapeText());
    if (volume->dtype() == DType::Bool) return QStringLiteral("holds a boolean array, not an image volume");
    if (const QString why = volumeViewProblem(volume->shape()); !why.isEmpty())
        return QStringLiteral("holds a volume of shape %1 that the views cannot show: %2").arg(volume->shapeText(), why);
    return {};
}

}  // namespace strataview::loading
