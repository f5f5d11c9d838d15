// The blur library's pipelines, compiled ahead of time by the build into static
// libraries (one body per x86 feature level, picked at run time). Each one
// reproduces its OpenCV counterpart in blur_reference.cpp to the bit where the
// work is integer, and up to float rounding where it is not.
#include <Halide.h>

namespace {

using namespace Halide;

// Rows of output per parallel task: enough to amortise a task, few enough that
// every core gets several.
constexpr int kStripRows = 16;
// The filters recompute the kernel's reach above and below each strip: theirs
// are taller.
constexpr int kFilterStripRows = 32;

// The widest kernel radius on any grid: a radius grows the grid's factor
// before it reaches twice 8 grid pixels, and strengths end at 30 (radius 30 on
// a grid of factor 4).
constexpr int kGridMargin = 8;

// A stage of the three planes made whole, planes and strips of rows in
// parallel.
void wholePlanes(Func f, int stripRows, int lanes, TailStrategy tail)
{
    const Var fx = f.args()[0], fy = f.args()[1], fc = f.args()[2];
    Var yo("yo"), yi("yi");
    f.compute_root()
        .bound(fc, 0, 3)
        .reorder(fx, fy, fc)
        .split(fy, yo, yi, stripRows, TailStrategy::GuardWithIf)
        .parallel(fc)
        .parallel(yo)
        .vectorize(fx, lanes, tail);
}

// Divides by 2^bits rounding halves to even, as OpenCV's float scaling of an
// area sum does.
Expr shiftRoundHalfEven(Expr sum, Expr bits)
{
    Expr quotient = sum >> bits;
    Expr remainder = sum - (quotient << bits);
    Expr half = (Expr(1) << bits) >> 1;
    Expr roundUp = remainder > half || (remainder == half && (quotient & 1) == 1);
    return select(bits == 0, sum, quotient + select(roundUp, 1, 0));
}

// Y plane averaged 2 x 2 down to half size, halves rounded up.
class HalfLuma : public Generator<HalfLuma> {
public:
    Input<Buffer<uint8_t>> luma{"luma", 2};
    Output<Buffer<uint8_t>> halfLuma{"half_luma", 2};

    void generate()
    {
        Var x("x"), y("y");
        Expr sum = cast<uint16_t>(luma(2 * x, 2 * y)) + luma(2 * x + 1, 2 * y) +
                   luma(2 * x, 2 * y + 1) + luma(2 * x + 1, 2 * y + 1);
        halfLuma(x, y) = cast<uint8_t>((sum + 2) >> 2);

        Var yo("yo"), yi("yi");
        halfLuma.split(y, yo, yi, kStripRows, TailStrategy::GuardWithIf)
            .parallel(yo)
            .vectorize(x, natural_vector_size<uint8_t>(), TailStrategy::GuardWithIf);
    }
};

// The grid a layer is filtered on: the half-size Y plane and the chroma pairs
// averaged down by `factor`, channel 0 the Y plane and 1, 2 the pair members,
// planes one after the other, with mirrored margins of kGridMargin on every
// side, so that the filters read it at plain offsets. The layers that share a
// factor share one grid.
class BlurGrid : public Generator<BlurGrid> {
public:
    Input<Buffer<uint8_t>> halfLuma{"half_luma", 2};
    Input<Buffer<uint8_t>> chroma{"chroma", 3};  // (pair member, x, y), interleaved
    Input<int> factor{"factor"};                  // 1, 2 or 4
    Output<Buffer<uint8_t>> padded{"padded", 3};

    void generate()
    {
        Var x("x"), y("y"), c("c");
        const Expr gridWidth = halfLuma.width() / factor;
        const Expr gridHeight = halfLuma.height() / factor;

        // Both planes are read for every channel, so the pair member read for
        // the Y plane must be a real one: (c + 1) % 2 is 1 there, and no
        // knowledge of c's range turns it into c - 1.
        Func source("source");
        source(x, y, c) = select(c == 0, halfLuma(x, y), chroma((c + 1) % 2, x, y));

        RDom cell(0, factor, 0, factor);
        Func areaSum("area_sum");
        areaSum(x, y, c) = 0;
        areaSum(x, y, c) += cast<int32_t>(source(x * factor + cell.x, y * factor + cell.y, c));
        const Expr bits = select(factor == 4, 4, factor == 2, 2, 0);
        // OpenCV's 2 x 2 average of a one-channel plane rounds halves up; its
        // other averages round them to even.
        Func grid("grid");
        grid(x, y, c) = cast<uint8_t>(select(c == 0 && factor == 2, (areaSum(x, y, c) + 2) >> 2,
                                             shiftRoundHalfEven(areaSum(x, y, c), bits)));
        padded(x, y, c) = BoundaryConditions::mirror_interior(grid, {{0, gridWidth}, {0, gridHeight}})(x, y, c);

        const int words = natural_vector_size<float>();
        // The grid made whole before its margins are mirrored from it.
        wholePlanes(grid, kStripRows, words, TailStrategy::GuardWithIf);
        areaSum.compute_at(grid, Var("yi")).vectorize(x, words, TailStrategy::GuardWithIf);
        areaSum.update().vectorize(x, words, TailStrategy::GuardWithIf);
        grid.specialize(factor == 1);
        grid.specialize(factor == 2);
        grid.specialize(factor == 4);
        // Narrow vectors keep the mirrored edges cheap.
        wholePlanes(padded, kStripRows, natural_vector_size<uint8_t>() / 4, TailStrategy::Auto);
        chroma.dim(0).set_stride(1).set_bounds(0, 2);
        chroma.dim(1).set_stride(2);
    }
};

// One blur layer: its grid filtered with the layer's kernel and enlarged
// bilinearly to the Y plane's and the chroma plane's sizes.
class BlurLayer : public Generator<BlurLayer> {
public:
    Input<Buffer<uint8_t>> padded{"padded", 3};  // the grid with its margins, as BlurGrid makes it
    Input<int> factor{"factor"};                 // 1, 2 or 4
    Input<bool> gaussian{"gaussian"};
    Input<int> radiusV{"radius_v"};  // at most kGridMargin
    Input<int> radiusH{"radius_h"};
    // Kernels of equal weights: the half width of the run of taps on each
    // kernel row, rows -radiusV..radiusV.
    Input<Buffer<int32_t>> runs{"runs", 1};
    // The Gaussian: its one-dimensional taps, -radiusV..radiusV.
    Input<Buffer<float>> taps{"taps", 1};
    Input<float> scale{"scale"};  // weight of an equal tap, or the Gaussian's norm
    // An equal-weight kernel whose sum over 8-bit pixels fits 16 bits.
    Input<bool> narrowSum{"narrow_sum"};

    Output<Buffer<uint8_t>> lumaLayer{"luma_layer", 2};
    Output<Buffer<uint8_t>> chromaLayer{"chroma_layer", 3};

    void generate()
    {
        Var x("x"), y("y"), c("c"), h("h");
        const Expr gridWidth = padded.dim(0).extent() - 2 * kGridMargin;
        const Expr gridHeight = padded.dim(1).extent() - 2 * kGridMargin;
        Func mirrored("mirrored");
        mirrored(x, y, c) = padded(x, y, c);

        // Equal-weight kernels (disc, square, streak): sums over runs of taps
        // centred on each pixel, run h being 2h + 1 taps wide, added up over
        // the kernel's rows.
        Func runSum("run_sum");
        RDom widen(1, radiusH);
        runSum(x, y, c, h) = undef<uint16_t>();
        runSum(x, y, c, 0) = cast<uint16_t>(mirrored(x, y, c));
        runSum(x, y, c, widen) = runSum(x, y, c, widen - 1) + cast<uint16_t>(mirrored(x - widen, y, c)) +
                                 cast<uint16_t>(mirrored(x + widen, y, c));
        RDom rows(-radiusV, 2 * radiusV + 1);
        Expr run = runSum(x, y + rows, c, clamp(runs(rows + radiusV), 0, radiusH));
        Func tapSum("tap_sum"), narrowTapSum("narrow_tap_sum");
        tapSum(x, y, c) = cast<uint32_t>(0);
        tapSum(x, y, c) += cast<uint32_t>(run);
        narrowTapSum(x, y, c) = cast<uint16_t>(0);
        narrowTapSum(x, y, c) += run;

        // The Gaussian, one dimension after the other.
        Func columnPass("column_pass");
        columnPass(x, y, c) = 0.0f;
        columnPass(x, y, c) += taps(rows + radiusV) * cast<float>(mirrored(x, y + rows, c));
        Func rowPass("row_pass");
        RDom columns(-radiusV, 2 * radiusV + 1);
        rowPass(x, y, c) = 0.0f;
        rowPass(x, y, c) += taps(columns + radiusV) * columnPass(x + columns, y, c);

        Func filtered("filtered");
        Expr equalSum = select(narrowSum, cast<float>(narrowTapSum(x, y, c)), cast<float>(tapSum(x, y, c)));
        Expr weighted = select(gaussian, rowPass(x, y, c), equalSum) * scale;
        filtered(x, y, c) = cast<uint8_t>(clamp(round(weighted), 0.0f, 255.0f));

        enlarge(lumaLayer, filtered, 0, 2 * factor, gridWidth, gridHeight);
        enlarge(chromaLayer, filtered, 1, factor, gridWidth, gridHeight);

        // Each sum walks its rows (or columns) of taps outside its row of
        // pixels: the row being summed stays in cache and the taps' rows are
        // read in order. Every pixel still adds its taps in the same order.
        for (Func sum : {tapSum, narrowTapSum, columnPass})
            sum.update().reorder(x, rows.x);
        rowPass.update().reorder(x, columns.x);
        schedule(runSum, tapSum, narrowTapSum, columnPass, rowPass, filtered);
    }

private:
    Var ex{"ex"}, ey{"ey"}, ec{"ec"};
    Func lumaRows{"luma_rows"}, chromaRows{"chroma_rows"};

    // OpenCV's bilinear enlargement of 8-bit images by a whole factor, in its
    // fixed point: 11-bit weights, the column pass kept in 32 bits, the row
    // pass on the column values shifted down by 4 to 16 bits, with a high
    // multiply. Past the grid's edge both column taps read the edge, which
    // is what OpenCV's clamped position and zero weight give; rows past the
    // edge keep their weights and read the edge row twice.
    void enlarge(Output<Buffer<uint8_t>>& out, Func filtered, int firstChannel, Expr by,
                 Expr gridWidth, Expr gridHeight)
    {
        const bool chromaOut = firstChannel == 1;
        Func& rowsFunc = chromaOut ? chromaRows : lumaRows;
        auto position = [&](Expr at) { return (2 * at + 1 - by) / (2 * by); };
        auto fraction = [&](Expr at) { return ((2 * at + 1 - by) % (2 * by)) * 1024 / by; };

        Func edge = BoundaryConditions::repeat_edge(filtered, {{0, gridWidth}, {0, gridHeight}});
        Expr sx = position(ex);
        Expr alpha = fraction(ex);
        Expr channel = chromaOut ? ec + 1 : Expr(0);
        rowsFunc(ex, ey, ec) = cast<int16_t>((cast<int32_t>(edge(sx, ey, channel)) * (2048 - alpha) +
                                              cast<int32_t>(edge(sx + 1, ey, channel)) * alpha) >> 4);

        Expr sy = position(ey);
        Expr beta = fraction(ey);
        Expr top = clamp(sy, 0, gridHeight - 1);
        Expr bottom = clamp(sy + 1, 0, gridHeight - 1);
        Expr outChannel = chromaOut ? Expr(ec) : Expr(0);
        Expr upper = mul_shift_right(cast<int16_t>(2048 - beta), rowsFunc(ex, top, outChannel), 16);
        Expr lower = mul_shift_right(cast<int16_t>(beta), rowsFunc(ex, bottom, outChannel), 16);
        Expr value = saturating_cast<uint8_t>((upper + lower + 2) >> 2);
        if (chromaOut)
            out(ec, ex, ey) = value;
        else
            out(ex, ey) = value;
    }

    void schedule(Func runSum, Func tapSum, Func narrowTapSum, Func columnPass, Func rowPass, Func filtered)
    {
        Var yo("yo"), yi("yi");
        const int bytes = natural_vector_size<uint8_t>();
        const int words = natural_vector_size<float>();

        // A sum kept for one row or one strip of its consumer at a time.
        auto alongRows = [&](Func f, Func consumer, Var at, int lanes) {
            f.compute_at(consumer, at).vectorize(f.args()[0], lanes, TailStrategy::GuardWithIf);
            f.update().vectorize(f.args()[0], lanes, TailStrategy::GuardWithIf);
        };

        wholePlanes(filtered, kFilterStripRows, words, TailStrategy::GuardWithIf);
        Var rx = runSum.args()[0];
        runSum.compute_at(filtered, yo);
        runSum.update(0).vectorize(rx, bytes / 2, TailStrategy::GuardWithIf);
        runSum.update(1).vectorize(rx, bytes / 2, TailStrategy::GuardWithIf);
        alongRows(tapSum, filtered, yi, words);
        alongRows(narrowTapSum, filtered, yi, bytes / 2);
        alongRows(columnPass, filtered, yo, words);
        alongRows(rowPass, filtered, yi, words);
        filtered.specialize(gaussian);
        filtered.specialize(narrowSum);

        for (Func out : {Func(lumaLayer), Func(chromaLayer)}) {
            const bool chromaOut = out.dimensions() == 3;
            Var ox = out.args()[chromaOut ? 1 : 0], oy = out.args()[chromaOut ? 2 : 1];
            Func& rowsFunc = chromaOut ? chromaRows : lumaRows;
            if (chromaOut)
                out.bound(out.args()[0], 0, 2).reorder(out.args()[0], ox, oy).unroll(out.args()[0]);
            out.split(oy, yo, yi, kStripRows, TailStrategy::GuardWithIf)
                .parallel(yo)
                .vectorize(ox, bytes, TailStrategy::GuardWithIf);
            rowsFunc.compute_at(out, yo).vectorize(ex, bytes / 2);
            if (chromaOut)
                rowsFunc.bound(ec, 0, 2);
            // A whole factor makes the rows each strip reads known.
            for (int each : {1, 2, 4})
                out.specialize(factor == each);
        }
        chromaLayer.dim(0).set_stride(1).set_bounds(0, 2);
        chromaLayer.dim(1).set_stride(2);
        padded.dim(0).set_min(-kGridMargin).set_stride(1);
        padded.dim(1).set_min(-kGridMargin);
        padded.dim(2).set_bounds(0, 3);
    }
};

// Each pixel below the sharp mask value becomes the blend of the two layers
// around its level, mixed with the original by its mask value. Layer 0 is the
// plane itself; `layers` holds the prepared layers 1.. that any pixel uses.
// A byte of the plane reads the mask at (x / 2, y >> rowShift) and the level
// map at (x / 4, y >> (rowShift + 1)): the Y plane has rowShift 1, the
// interleaved chroma plane 0.
class BlurCompose : public Generator<BlurCompose> {
public:
    Input<Buffer<uint8_t>> plane{"plane", 2};
    Input<Buffer<uint8_t>> layers{"layers", 3};
    Input<Buffer<uint8_t>> mask{"mask", 2};
    Input<Buffer<uint8_t>> levels{"levels", 2};
    // Per level value: the lower layer, the upper layer (both counting the
    // plane as 0) and the upper one's weight in 256ths.
    Input<Buffer<int16_t>> blends{"blends", 2};
    Input<int> rowShift{"row_shift"};
    Output<Buffer<uint8_t>> out{"out", 2};

    void generate()
    {
        Var x("x"), y("y");
        const Expr maskRow = select(rowShift == 1, y / 2, y);
        const Expr levelRow = select(rowShift == 1, y / 4, y / 2);

        // The blend of each level map entry, looked up once per entry.
        Func levelBlend("level_blend");
        Expr level = cast<int32_t>(levels(x, y));
        levelBlend(x, y) = Tuple(blends(level, 0), blends(level, 1), cast<uint16_t>(blends(level, 2)));

        // In 256ths, the blend of the layers fits 16 bits.
        Func mixed("mixed");
        const Tuple blend = levelBlend(x / 4, levelRow);
        auto weightOf = [&](Expr layer) {
            return select(blend[0] == layer, 256 - blend[2], cast<uint16_t>(0)) +
                   select(blend[1] == layer, blend[2], cast<uint16_t>(0));
        };
        RDom layer(0, layers.dim(2).extent());
        mixed(x, y) = cast<uint16_t>(plane(x, y)) * weightOf(cast<int16_t>(0));
        mixed(x, y) += cast<uint16_t>(layers(x, y, layer)) * weightOf(cast<int16_t>(layer + 1));

        Expr keep = cast<uint16_t>(mask(x / 2, maskRow));
        Expr blurred = (mixed(x, y) + 128) >> 8;
        Expr original = cast<uint16_t>(plane(x, y));
        out(x, y) = cast<uint8_t>((original * keep + blurred * (255 - keep) + 127) / 255);

        Var yo("yo"), yi("yi");
        const int bytes = natural_vector_size<uint8_t>();
        out.split(y, yo, yi, kStripRows, TailStrategy::GuardWithIf)
            .parallel(yo)
            .vectorize(x, bytes, TailStrategy::GuardWithIf);
        levelBlend.compute_at(out, yo).vectorize(x, natural_vector_size<int16_t>(), TailStrategy::GuardWithIf);
        mixed.compute_at(out, yi).vectorize(x, bytes, TailStrategy::GuardWithIf);
        mixed.update().vectorize(x, bytes, TailStrategy::GuardWithIf);
        blends.dim(1).set_bounds(0, 3);
    }
};

}  // namespace

HALIDE_REGISTER_GENERATOR(HalfLuma, blur_half_luma)
HALIDE_REGISTER_GENERATOR(BlurGrid, blur_grid)
HALIDE_REGISTER_GENERATOR(BlurLayer, blur_layer)
HALIDE_REGISTER_GENERATOR(BlurCompose, blur_compose)
