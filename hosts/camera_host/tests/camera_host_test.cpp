// The camera host as a user meets it: its options, the refusals that come
// before any frame is fed, the two calibration forms, and a left/right pair
// coming out the right way round.
#include "camera_paras.h"
#include "child_process.h"
#include "exif_orientation.h"
#include "host_input.h"
#include "host_options.h"
#include "host_output.h"
#include "host_run.h"
#include "log_capture.h"
#include "polling.h"
#include "opencv_calibration.h"
#include "removed_on_signal.h"
#include "stereo_frames.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>

#include <cstdio>
#include <cstring>
#include <limits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// Declared here for posix_spawn, which takes the environment it hands to the program it starts;
// the signal test below passes this process's own.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using camera_host::Layout;
using camera_host::Options;

// Takes the arguments by value and puts a program name in front of them, so each test lists only
// its options while parseOptions gets the usual argv shape, with argc counting the added name.
bool parse(std::vector<const char*> args, Options* options, std::string* error)
{
    args.insert(args.begin(), "camera_host");
    return camera_host::parseOptions(int(args.size()), args.data(), options, error);
}

// One full command line checks that each option lands in its field. A second, with only --size,
// checks the defaults the others keep: phone layout, no focus and no help.
TEST(CameraHostOptions, ReadsEveryOption)
{
    Options options;
    std::string error;
    ASSERT_TRUE(parse({"--out", "o", "--frames", "7", "--main", "m.png", "--aux", "a.png", "--calib", "c.yml",
                       "--layout", "left-right", "--focus", "10,20,30,40"},
                      &options, &error))
        << error;
    EXPECT_EQ(options.outDir, "o");
    EXPECT_EQ(options.frames, 7);
    EXPECT_EQ(options.layout, Layout::LeftRight);
    EXPECT_EQ(options.focus, cv::Rect(10, 20, 30, 40));
    EXPECT_EQ(options.calibPaths, std::vector<std::string>{"c.yml"});

    Options defaults;
    ASSERT_TRUE(parse({"--size", "640x480"}, &defaults, &error)) << error;
    EXPECT_EQ(defaults.size, cv::Size(640, 480));
    EXPECT_EQ(defaults.layout, Layout::Phone);
    EXPECT_FALSE(defaults.focus.has_value());
    EXPECT_FALSE(defaults.help);

    // Help wins wherever it stands, after valid options.
    Options help;
    ASSERT_TRUE(parse({"--frames", "5", "--help"}, &help, &error)) << error;
    EXPECT_TRUE(help.help);

    // --calib may be given twice, and the paths must come back in the order they were given.
    Options twoFiles;
    ASSERT_TRUE(parse({"--main", "m", "--aux", "a", "--calib", "intrinsics.yml", "--calib", "extrinsics.yml"},
                      &twoFiles, &error))
        << error;
    EXPECT_EQ(twoFiles.calibPaths, (std::vector<std::string>{"intrinsics.yml", "extrinsics.yml"}));
}

// Each row is a command line that must be refused, paired with a fragment the error must contain;
// the loop also requires the error to be a single line. The last rows put an unknown option after
// valid ones, so it is refused wherever it stands.
TEST(CameraHostOptions, RefusesMistakesWithOneLine)
{
    const struct {
        std::vector<const char*> args;
        const char* said;
    } cases[] = {
        {{"--frames"}, "--frames needs a value"},
        {{"--frames", "0"}, "--frames takes"},
        {{"--frames", "12x"}, "--frames takes"},
        {{"--size", "63x480"}, "--size takes"},
        {{"--size", "640"}, "--size takes"},
        {{"--size", "641x480"}, "each even"},
        {{"--size", "640x481"}, "each even"},
        {{"--calib", "a", "--calib", "b", "--calib", "c"}, "or two"},
        {{"--layout", "top-bottom"}, "--layout takes"},
        {{"--focus", "1,2,3"}, "--focus takes"},
        {{"--focus", "1,2,0,4"}, "--focus takes"},
        {{"--focus", "-1,2,3,4"}, "--focus takes"},
        {{"--main", "m.png", "--aux", "a.png"}, "go together"},
        {{"--layout", "left-right"}, "is for your own"},
        {{"--colour", "red"}, "unknown option --colour"},
        {{"--frames", "5", "--colour"}, "unknown option --colour"},
        {{"--size", "640x480", "--verbose"}, "unknown option --verbose"},
    };
    // A fresh Options and error for every row, so nothing left over from an earlier row can
    // satisfy a later one.
    for (const auto& c : cases) {
        Options options;
        std::string error;
        EXPECT_FALSE(parse(c.args, &options, &error)) << c.said;
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// The defaults are read from a default-built Options instead of being written out, so the usage
// text is checked against whatever the defaults are. Both layout values are matched with a
// trailing space, so neither can be found inside a longer word.
TEST(CameraHostOptions, HelpGivesEveryOptionWithItsDefault)
{
    const std::string usage = camera_host::usageText();
    const Options defaults;
    for (const std::string& said :
         {std::string("--out DIR"), std::string("--main IMG"), std::string("--aux IMG"), std::string("--calib FILE"),
          std::string("--focus X,Y,W,H"), std::string("--layout phone "), std::string("--layout left-right "),
          "--frames N      preview frames to feed (" + std::to_string(defaults.frames) + " by default",
          "(" + std::to_string(defaults.size.width) + "x" + std::to_string(defaults.size.height) + " by default)",
          "under --out (" + defaults.outDir + " by default)"})
        EXPECT_NE(usage.find(said), std::string::npos) << said;
}

// Gives each test its own folder under the system's temporary directory and removes it afterwards;
// the helpers write into it and return full paths.
class CameraHostFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep the folders apart when several test processes or
        // tests run at once.
        dir = fs::temp_directory_path() /
              ("camera_host_test_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    // Random noise keeps the encoded file from being trivially small; a second call with the same
    // name replaces the first file.
    std::string writePicture(const std::string& name, cv::Size size)
    {
        cv::Mat picture(size, CV_8UC3);
        cv::randu(picture, 0, 255);
        cv::imwrite(path(name), picture);
        return path(name);
    }

    // Binary mode keeps every byte as given. The temporary stream is destroyed at the end of the
    // statement, which flushes and closes the file before its path is returned.
    std::string writeBytes(const std::string& name, const std::string& bytes)
    {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }

    // Two pictures and the calibration files; `loaded` says whether the input
    // was taken.
    camera_host::Input loadWithCalibration(const std::vector<std::string>& calibPaths, std::string* error,
                                           bool* loaded)
    {
        // Both pictures are acceptable 640x480 noise, so whether the load is taken turns on the
        // calibration files. The input is returned whether or not it was taken.
        Options options;
        options.mainPath = writePicture("main.png", {640, 480});
        options.auxPath = writePicture("aux.png", {640, 480});
        options.calibPaths = calibPaths;
        camera_host::Input input;
        *loaded = camera_host::loadInput(options, &input, error);
        return input;
    }

    fs::path dir;
};

// A 640x480 pair with focal length 612.5 and baseline 12. It is then given nonzero k1 and k2 on
// the main camera, k3 on the auxiliary one (OpenCV order k1 k2 p1 p2 k3), a small rotation and a
// translation slightly off the pure baseline, so each part of the record carries a value worth
// checking.
camera_scene::StereoCalibration sampleRig()
{
    camera_scene::StereoCalibration rig = camera_scene::ideal_stereo_pair(cv::Size(640, 480), 612.5, 12.0);
    rig.D1.at<double>(0) = -0.11;
    rig.D1.at<double>(1) = 0.02;
    rig.D2.at<double>(4) = 0.003;
    rig.R = camera_scene::rotation_from_angles(cv::Vec3d(0.004, -0.002, 0.001));
    rig.T = (cv::Mat_<double>(3, 1) << -12.0, 0.15, -0.05);
    return rig;
}

// Each row sets up one mistake among otherwise acceptable files. loadInput must fail, name the
// problem, and leave input.main empty, so a refused load hands back no pictures.
TEST_F(CameraHostFiles, RefusesBadInputBeforeAnyFrame)
{
    const std::string main = writePicture("main.png", {640, 480});
    const std::string aux = writePicture("aux.png", {640, 480});
    // 62 wide is just under the 64 the error asks for, and 641 is odd. 480x640 is the 640x480 pair
    // turned. 16386 is just over the 16384 limit.
    const std::string small = writePicture("small.png", {62, 480});
    const std::string odd = writePicture("odd.png", {641, 480});
    const std::string otherSize = writePicture("other.png", {480, 640});
    const std::string wide = writePicture("wide.png", {16386, 64});
    // 300 bytes lie inside the 240 to 4096 bytes a module record may have, so this file serves as
    // an acceptable record. The 100-byte cut falls below that range and the 5000-byte file above
    // it.
    const std::string record(300, '\x01');
    const std::string raw = writeBytes("record.bin", record);
    const std::string shortRaw = writeBytes("short.bin", record.substr(0, 100));
    // One file storage is valid but lacks the matrices, the other does not parse; both must be
    // refused with the same list of matrix names.
    const std::string notCalibration = writeBytes("notes.yml", "%YAML:1.0\n---\nfocal: 3\n");
    const std::string junkYaml = writeBytes("junk.yml", "%YAML:1.0\n---\nK1: [unclosed\n");
    camera_host::writeOpenCvStereoCalibration(path("rig.yml"), sampleRig());
    const std::string rig = path("rig.yml");

    // In the focus case, 600 + 41 reaches column 641, one past the 640-wide picture, while rows
    // 400 to 419 fit.
    const struct {
        const char* name;
        std::string main, aux, calib;
        Layout layout;
        std::optional<cv::Rect> focus;
        const char* said;
    } cases[] = {
        {"unreadable picture", path("none.png"), aux, raw, Layout::Phone, {}, "cannot read"},
        {"folder as picture", main, dir.string(), raw, Layout::Phone, {}, "Is a directory"},
        {"device as picture", "/dev/zero", aux, raw, Layout::Phone, {}, "is a device, not a picture file"},
        {"empty picture", writeBytes("empty.png", ""), aux, raw, Layout::Phone, {}, "empty.png is empty"},
        {"empty auxiliary picture", main, writeBytes("empty.jpg", ""), raw, Layout::Phone, {}, "empty.jpg is empty"},
        {"mismatched sizes", main, otherSize, raw, Layout::Phone, {}, "must have the same size"},
        {"tiny", small, small, raw, Layout::Phone, {}, "at least 64"},
        {"odd", odd, odd, raw, Layout::Phone, {}, "must be even"},
        {"wider than the library takes", wide, wide, raw, Layout::Phone, {}, "at most 16384"},
        {"short record", main, aux, shortRaw, Layout::Phone, {}, "neither a module calibration record"},
        {"no calibration file", main, aux, path("none.bin"), Layout::Phone, {}, "cannot read"},
        {"folder as calibration", main, aux, dir.string(), Layout::Phone, {}, "is a folder"},
        {"folder with left-right", main, aux, dir.string(), Layout::LeftRight, {}, "is a folder"},
        {"record too long", main, aux, writeBytes("long.bin", std::string(5000, '\x01')), Layout::Phone, {},
         "240 to 4096 bytes"},
        {"file storage without matrices", main, aux, notCalibration, Layout::Phone, {}, "K1/D1/K2/D2/R/T"},
        {"broken file storage", main, aux, junkYaml, Layout::Phone, {}, "K1/D1/K2/D2/R/T"},
        {"module record with left-right", main, aux, raw, Layout::LeftRight, {}, "--layout left-right needs"},
        {"focus outside", main, aux, rig, Layout::Phone, cv::Rect(600, 400, 41, 20), "outside the 640x480"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.mainPath = c.main;
        options.auxPath = c.aux;
        options.calibPaths = {c.calib};
        options.layout = c.layout;
        options.focus = c.focus;
        camera_host::Input input;
        std::string error;
        EXPECT_FALSE(camera_host::loadInput(options, &input, &error));
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_TRUE(input.main.empty());
    }
}

// Opening a FIFO for reading blocks until a writer appears, so the load runs in a child process
// and the test waits at most a minute for it. A child that stays blocked shows up as a timeout
// instead of hanging the whole suite.
TEST_F(CameraHostFiles, AFifoIsRefusedWithoutWaitingForAWriter)
{
    // Nothing ever writes into it.
    const std::string fifo = path("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string picture = writePicture("main.png", {640, 480});
    const std::string record = writeBytes("record.bin", std::string(300, '\x01'));
    const struct {
        const char* name;
        std::string main, calib;
        const char* said;
    } cases[] = {
        {"as a picture", fifo, record, " is a FIFO, not a picture file"},
        {"as a calibration", picture, fifo, " is a FIFO, not a calibration file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = start_child([&] {
            Options options;
            options.mainPath = c.main;
            options.auxPath = picture;
            options.calibPaths = {c.calib};
            camera_host::Input input;
            std::string error;
            // The child exits with 0 only when the load is refused and the error is exactly the
            // FIFO's path followed by the expected words.
            return !camera_host::loadInput(options, &input, &error) && error == fifo + c.said ? 0 : 1;
        });
        // A refusal takes a moment; a read that waits for a writer does not end.
        EXPECT_EQ(0, wait_child_within(child, std::chrono::minutes(1))) << "-1: still waiting after a minute";
    }
}

// Where the marker `code` (0xFF `code`) first stands at or after `from`.
size_t markerAt(const std::string& bytes, unsigned char code, size_t from = 2)
{
    // Builds the two-byte pattern and finds it with std::string::find, so npos comes back when the
    // marker is absent. The default start of 2 passes over the file's opening two-byte marker.
    return bytes.find(std::string{'\xFF', char(code)}, from);
}

std::string inserted(std::string bytes, size_t at, const std::string& more)
{
    // Works on its own copy, so the caller's bytes stay whole and one encoded file can feed many
    // cases.
    return bytes.insert(at, more);
}

std::string flipped(std::string bytes, size_t from, size_t count)
{
    // Inverts every bit of count bytes starting at from, again on a copy; the callers pick
    // positions inside the file.
    for (size_t at = from; at < from + count; at++)
        bytes[at] = char(~bytes[at]);
    return bytes;
}

TEST_F(CameraHostFiles, PicturesCutShortOrDamagedAreRefused)
{
    cv::Mat noise(480, 640, CV_8UC3);
    cv::randu(noise, 0, 255);
    // Encodes the shared noise with the given parameters and returns the bytes as a string, which
    // the helpers above edit. A failed encode is reported, but whatever was produced is still
    // returned.
    auto encoded = [&](const char* extension, const std::vector<int>& parameters) {
        std::vector<unsigned char> bytes;
        EXPECT_TRUE(cv::imencode(extension, noise, bytes, parameters));
        return std::string(bytes.begin(), bytes.end());
    };
    const std::string jpeg = encoded(".jpg", {});
    const std::string png = encoded(".png", {});
    // A restart marker after every four rows of blocks, as many cameras write.
    const std::string restarts = encoded(".jpg", {cv::IMWRITE_JPEG_RST_INTERVAL, 4});
    const std::string progressive = encoded(".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    // The first 0xFF 0xD3 at or after the middle of the restart-marked file. Cases insert, cut or
    // flip bytes around this point inside the coded data.
    const size_t midRestart = markerAt(restarts, 0xD3, restarts.size() / 2);
    // Searches again from two bytes past the first 0xFF 0xDA, so it finds the second one in the
    // progressive file.
    const size_t secondScan = markerAt(progressive, 0xDA, markerAt(progressive, 0xDA) + 2);
    const std::string zeros(16, '\0');
    // An EXIF segment with an empty list of tags, right after the start.
    const std::string exif("\xFF\xE1\x00\x16"
                           "Exif\x00\x00II*\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00",
                           24);
    // Two comment segments as long as a segment may be, which put the
    // header's size past the first 64 KiB.
    const std::string longComment = std::string("\xFF\xFE\xFF\xFF", 4) + std::string(65533, 'c');
    // A marker in the middle of the coded pixels ends them there.
    std::string markedJpeg = jpeg;
    // Two bytes are overwritten, not inserted, so the file keeps its length and only the marker
    // differs.
    markedJpeg.replace(jpeg.size() / 2, 2, "\xFF\xD9");

    // A length field counts its own two bytes, so 0xFFFF is 2 + 65533 bytes of text, the most one
    // segment holds; two segments add 2 × 65537 = 131074 bytes. An empty said marks a picture that
    // must be taken, and whole then points to the bytes whose decoding it must equal. Padded cases
    // point to their unpadded original, so the padding may not change a single pixel.
    const struct {
        const char* name;
        std::string bytes;
        const char* said;  // empty: taken, with the pixels of `whole`
        const std::string* whole;
    } cases[] = {
        {"whole.jpg", jpeg, "", &jpeg},
        {"whole.png", png, "", &png},
        {"restarts.jpg", restarts, "", &restarts},
        {"progressive.jpg", progressive, "", &progressive},
        // Padding from real cameras and editors, outside the coded pixels.
        {"zeros before the end.jpg", inserted(jpeg, jpeg.size() - 2, zeros), "", &jpeg},
        {"two bytes between header segments.jpg", inserted(jpeg, markerAt(jpeg, 0xDB), "\x12\x34"), "", &jpeg},
        {"zeros before a restart.jpg", inserted(restarts, midRestart, zeros.substr(0, 5)), "", &restarts},
        {"restarts, zeros before the end.jpg", inserted(restarts, restarts.size() - 2, zeros), "", &restarts},
        {"progressive, zeros before the end.jpg", inserted(progressive, progressive.size() - 2, zeros), "",
         &progressive},
        {"progressive, zeros between scans.jpg", inserted(progressive, secondScan, zeros), "", &progressive},
        {"exif.jpg", inserted(jpeg, 2, exif), "", &jpeg},
        {"long comments.jpg", inserted(jpeg, 2, longComment + longComment), "", &jpeg},
        {"third.jpg", jpeg.substr(0, jpeg.size() / 3),
         "third.jpg is cut short or damaged: the JPEG decoder says \"Premature end of JPEG file\"", nullptr},
        {"marked.jpg", markedJpeg,
         "marked.jpg is cut short or damaged: the JPEG decoder says \"Corrupt JPEG data: premature end of data "
         "segment\"", nullptr},
        // Six bytes flipped mid-scan: the decoder loses its place, makes up a
        // band of pixels and finds the scan's end before the file's.
        {"flipped.jpg", flipped(jpeg, jpeg.size() / 2, 6),
         "flipped.jpg is cut short or damaged: the JPEG decoder says \"Corrupt JPEG data: ", nullptr},
        // Flipped in one restart interval: its pixels are made up and the
        // decoder finds its place again at the next marker, leaving the
        // interval's unread bytes before it.
        {"restarts, flipped.jpg", flipped(restarts, midRestart - 40, 6),
         "restarts, flipped.jpg is cut short or damaged: the JPEG decoder says \"Corrupt JPEG data: ", nullptr},
        {"flipped, tagged.jpg", flipped(jpegWithOrientation(jpeg, 6), jpeg.size() / 2, 6),
         "flipped, tagged.jpg is cut short or damaged: the JPEG decoder says \"Corrupt JPEG data: ", nullptr},
        {"restarts, cut short.jpg", restarts.substr(0, midRestart - 3) + restarts.substr(midRestart),
         "restarts, cut short.jpg is cut short or damaged", nullptr},
        {"progressive, third.jpg", progressive.substr(0, progressive.size() / 3),
         "progressive, third.jpg is cut short or damaged", nullptr},
        {"third.png", png.substr(0, png.size() / 3),
         "third.png is cut short: its PNG chunks end before the closing IEND", nullptr},
        {"no end chunk.png", png.substr(0, png.size() - 12), "is cut short", nullptr},
    };
    // Each case writes a fresh 640x480 main picture and the 300-byte record, so only the auxiliary
    // picture, stored under the case's name, differs. The expected refusals begin with that name,
    // which ends the file's path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.mainPath = writePicture("main.png", {640, 480});
        options.auxPath = writeBytes(c.name, c.bytes);
        options.calibPaths = {writeBytes("record.bin", std::string(300, '\x01'))};
        camera_host::Input input;
        std::string error;
        const bool loaded = camera_host::loadInput(options, &input, &error);
        // said is never null here, so testing its first character separates the taken cases from
        // the refused ones.
        if (*c.said == '\0') {
            EXPECT_TRUE(loaded) << error;
            if (!loaded)
                continue;
            const cv::Mat wanted = cv::imdecode(std::vector<unsigned char>(c.whole->begin(), c.whole->end()),
                                                cv::IMREAD_COLOR);
            // A NORM_INF of zero means no channel of any pixel differs from the decode of the
            // whole file.
            EXPECT_EQ(0, cv::norm(input.aux, wanted, cv::NORM_INF));
            continue;
        }
        EXPECT_FALSE(loaded);
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// Each encoding form is tagged with every orientation from 0 to 9. The loaded main picture must
// always equal the untagged decode, and only orientations 2 to 8 may produce a note, which must
// name the value and the file.
TEST_F(CameraHostFiles, PicturesAreTakenAsStoredWhateverTheirExifOrientationSays)
{
    cv::Mat noise(480, 640, CV_8UC3);
    cv::randu(noise, 0, 255);
    Options options;
    options.auxPath = writePicture("aux.png", {640, 480});
    options.calibPaths = {writeBytes("record.bin", std::string(300, '\x01'))};
    const cv::Mat aux = cv::imread(options.auxPath);
    const struct {
        const char* extension;
        // The captureless lambdas in the table convert to this plain function pointer.
        std::string (*tagged)(const std::string& bytes, int orientation);
    } forms[] = {
        {".jpg", [](const std::string& jpeg, int orientation) { return jpegWithOrientation(jpeg, orientation); }},
        {".png", [](const std::string& png, int orientation) { return pngWithOrientation(png, orientation); }},
        // The decoder reads it after the pixels as well.
        {".png",
         [](const std::string& png, int orientation) {
             // A PNG ends with the 12-byte IEND chunk (length, type and CRC, no data), so the eXIf
             // chunk goes just before it, after the image data.
             const size_t end = png.size() - 12;
             return png.substr(0, end) + pngChunk("eXIf", exifBlock(orientation, false)) + png.substr(end);
         }},
    };
    for (const auto& form : forms) {
        std::vector<unsigned char> encoded;
        ASSERT_TRUE(cv::imencode(form.extension, noise, encoded));
        // The comparison is with the decode of the untagged bytes, not with the noise itself,
        // because JPEG is lossy.
        const cv::Mat stored = cv::imdecode(encoded, cv::IMREAD_COLOR);
        const std::string bytes(encoded.begin(), encoded.end());
        // 2 to 8 turn or mirror the picture; the others say nothing a
        // viewer applies.
        for (int orientation = 0; orientation <= 9; orientation++) {
            // &form - forms is the row's index in the table.
            SCOPED_TRACE("form " + std::to_string(&form - forms) + ", orientation " + std::to_string(orientation));
            // The same file name is rewritten for each orientation; options keeps the auxiliary
            // picture and the record across the whole loop.
            options.mainPath = writeBytes(std::string("tagged") + form.extension, form.tagged(bytes, orientation));
            camera_host::Input input;
            std::string error;
            ASSERT_TRUE(camera_host::loadInput(options, &input, &error)) << error;
            EXPECT_EQ(0, cv::norm(input.main, stored, cv::NORM_INF));
            EXPECT_EQ(0, cv::norm(input.aux, aux, cv::NORM_INF));
            if (orientation < 2 || orientation > 8)
                EXPECT_EQ("", input.orientationNote);
            else
                EXPECT_EQ(0u, input.orientationNote.find("the EXIF orientation " + std::to_string(orientation) +
                                                         " in " + options.mainPath + " (how a viewer"))
                    << input.orientationNote;
        }
    }
}

TEST_F(CameraHostFiles, ACalibrationOfThePicturesTurnedUprightIsRefusedSayingTheyAreTakenAsStored)
{
    // Made by a calibration program that read its pictures turned, as
    // cv::imread does.
    const camera_scene::StereoCalibration rig = sampleRig();
    {
        // The braces end the FileStorage's life, which writes and closes the file before loadInput
        // reads it. Its imageSize is the turned 480x640, while the pictures are stored as 640x480
        // with orientation 6.
        cv::FileStorage storage(path("upright.yml"), cv::FileStorage::WRITE);
        storage << "imageSize" << cv::Size(480, 640) << "K1" << rig.K1 << "D1" << rig.D1 << "K2" << rig.K2 << "D2"
                << rig.D2 << "R" << rig.R << "T" << rig.T;
    }
    std::vector<unsigned char> jpeg;
    cv::Mat noise(480, 640, CV_8UC3);
    cv::randu(noise, 0, 255);
    ASSERT_TRUE(cv::imencode(".jpg", noise, jpeg));
    const std::string tagged = jpegWithOrientation(std::string(jpeg.begin(), jpeg.end()), 6);
    Options options;
    options.mainPath = writeBytes("main.jpg", tagged);
    // Both pictures carry the same tagged bytes, and the refusal is checked word for word.
    options.auxPath = writeBytes("aux.jpg", tagged);
    options.calibPaths = {path("upright.yml")};
    camera_host::Input input;
    std::string error;
    EXPECT_FALSE(camera_host::loadInput(options, &input, &error));
    EXPECT_EQ(path("upright.yml") + " is a calibration of 480x640 pictures (its imageSize), and these are 640x480 "
                                    "as their camera wrote them (their EXIF orientation is not applied); give "
                                    "pictures of that size or a calibration made at theirs",
              error);
}

// The child writes three pictures and is signalled once the first file appears in the folder.
// Where the signal ends the process, the folder must then be empty. Where it does not, the write
// must finish with all three files under their final names.
TEST(CameraHostOutput, ASignalWhileThePicturesAreWrittenLeavesNoneOfThem)
{
    // Noise, the last picture large, so that it takes a while to encode: the
    // first ones lie written under their temporary names meanwhile.
    std::vector<cv::Mat> pictures = {cv::Mat(128, 128, CV_8UC3), cv::Mat(128, 128, CV_8UC3),
                                     cv::Mat(2048, 2048, CV_8UC3)};
    for (cv::Mat& picture : pictures)
        cv::randu(picture, 0, 255);
    // The disposition the child gives the signal before writing; its integer value also labels the
    // trace.
    enum class Action {
        Default,
        Ignored,
        EndingHandler,
        ReturningHandler,
        IgnoredByTheCaller,
        IgnoredByTheCallerTakenByAThread
    };
    const struct {
        int signal;
        Action action;  // the process's, before the pictures are written
        bool ended;     // and so nothing is written
    } cases[] = {
        {SIGINT, Action::Default, true},
        {SIGTERM, Action::Default, true},
        {SIGHUP, Action::Default, true},
        {SIGQUIT, Action::Default, true},
        {SIGUSR1, Action::Default, true},
        {SIGHUP, Action::Ignored, false},
        // A library's handler that does its own cleaning and then ends the
        // process, as LLVM's does under the OpenCL platform.
        {SIGTERM, Action::EndingHandler, true},
        // A library's own use of a signal that does not end the process.
        {SIGUSR1, Action::ReturningHandler, false},
        // Ignored as the process started, then handled by a library that
        // passes it on to the action it found, as LLVM does.
        {SIGHUP, Action::IgnoredByTheCaller, false},
        {SIGINT, Action::IgnoredByTheCaller, false},
        // The same, with a thread that does not block it, as a library's
        // thread may be made.
        {SIGHUP, Action::IgnoredByTheCallerTakenByAThread, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.signal) + (" with action " + std::to_string(int(c.action))));
        const TempFolder folder;
        const std::vector<std::string> files = {folder.path() + "/bokeh_input.png", folder.path() + "/bokeh_output.png",
                                                folder.path() + "/bokeh_blur_difference.png"};
        const pid_t child = start_child([&] {
            // Core dumps are switched off, so signals whose default action dumps core, such as
            // SIGQUIT, leave no core file behind.
            const rlimit noCoreFile{0, 0};
            setrlimit(RLIMIT_CORE, &noCoreFile);
            // Whatever a library run before in this process put there.
            if (c.action == Action::Default)
                signal(c.signal, SIG_DFL);
            if (c.action == Action::Ignored)
                signal(c.signal, SIG_IGN);
            // The handler restores the default and raises the signal again, so the process still
            // dies by it after the handler has run.
            if (c.action == Action::EndingHandler)
                signal(c.signal, [](int number) {
                    signal(number, SIG_DFL);
                    raise(number);
                });
            if (c.action == Action::ReturningHandler)
                signal(c.signal, [](int) {});
            // The signal is first ignored and the host told to keep ignored signals so. Only then
            // does a handler take it, which ignores it again and re-raises it. The child must
            // survive and finish writing.
            if (c.action == Action::IgnoredByTheCaller || c.action == Action::IgnoredByTheCallerTakenByAThread) {
                signal(c.signal, SIG_IGN);
                camera_host::keepIgnoredSignalsIgnored();
                signal(c.signal, [](int number) {
                    signal(number, SIG_IGN);
                    raise(number);
                });
            }
            // A detached thread unblocks every signal and waits in pause forever, so the signal
            // may be delivered to it instead of to the writing thread. The spin waits until that
            // thread has unblocked before the writes begin.
            if (c.action == Action::IgnoredByTheCallerTakenByAThread) {
                std::atomic<bool> taking{false};
                std::thread([&taking] {
                    sigset_t all;
                    sigfillset(&all);
                    pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
                    taking = true;
                    for (;;)
                        pause();
                }).detach();
                while (!taking)
                    std::this_thread::yield();
            }
            std::string error;
            // Exits with 0 only when writePictures reports success.
            return camera_host::writePictures(files, pictures, &error) ? 0 : 1;
        });
        // Lists the folder's entries sorted, so the comparison does not depend on directory order:
        // "bokeh_blur_difference" sorts before "bokeh_input" and "bokeh_output".
        auto leftBehind = [&] {
            std::vector<std::string> names;
            for (const fs::directory_entry& entry : fs::directory_iterator(folder.path()))
                names.push_back(entry.path().filename().string());
            std::sort(names.begin(), names.end());
            return names;
        };
        // Anything in the folder means writing has begun. The large third picture keeps the child
        // busy long enough for the signal to land mid-write.
        ASSERT_TRUE(eventually([&] { return !leftBehind().empty(); }, std::chrono::minutes(1)));
        kill(child, c.signal);
        int status = 0;
        // Polled with WNOHANG, so a child that never ends fails the test after a minute instead of
        // blocking it.
        ASSERT_TRUE(eventually([&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::minutes(1)));
        if (!c.ended) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(leftBehind(),
                      (std::vector<std::string>{"bokeh_blur_difference.png", "bokeh_input.png", "bokeh_output.png"}));
            continue;
        }
        // Ended by the signal, as it would have been.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        EXPECT_EQ(leftBehind(), std::vector<std::string>{});
    }
}

TEST(CameraHostOutput, AProgramALibraryStartsIsNotEndedByASignalTheCallerIgnored)
{
    // As the OpenCL platform starts its linker while it builds the GPU
    // program, after LLVM has handled the signal: a program started gets the
    // default action in place of a handler.
    for (int signalNumber : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signalNumber));
        // Exit code 2 means the spawn failed and 1 that the program died by the signal. By POSIX,
        // exec resets caught signals to their default action but keeps ignored ones ignored.
        const int status = run_in_child([&] {
            signal(signalNumber, SIG_IGN);
            camera_host::keepIgnoredSignalsIgnored();
            signal(signalNumber, [](int) {});
            const char* const argv[] = {"/bin/sleep", "0.3", nullptr};
            pid_t program = -1;
            if (posix_spawn(&program, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
                return 2;
            kill(program, signalNumber);
            int ended = 0;
            waitpid(program, &ended, 0);
            // Returns 0 only when sleep ran its 0.3 seconds out and exited normally.
            return WIFEXITED(ended) && WEXITSTATUS(ended) == 0 ? 0 : 1;
        });
        EXPECT_EQ(0, status) << "1: the program was ended by the signal";
    }
}

// Three records of acceptable length that hold no usable pair of cameras. Each must be refused by
// loadInput and, handed straight to runBokeh, by the library before any frame is fed.
TEST_F(CameraHostFiles, RecordsThatCannotDescribeTwoCamerasStopTheRunBeforeAnyFrame)
{
    // A fixed seed makes the random bytes the same on every run.
    cv::RNG rng(33);
    std::string randomBytes(300, '\0');
    for (char& byte : randomBytes)
        byte = char(rng.uniform(0, 256));
    std::string text;
    // The line repeats until the text reaches at least 400 bytes, a length a record may have, so
    // only its content can cause the refusal.
    while (text.size() < 400)
        text += "focal length 500, baseline 12 mm, measured on the line\n";
    std::vector<uint8_t> nanFocal = camera_scene::build_otp_calib_record(sampleRig());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Overwrites the four bytes at offset 12 of an otherwise valid record with a quiet NaN; the
    // case calls this the focal length.
    memcpy(nanFocal.data() + 12, &nan, sizeof nan);

    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"random bytes", randomBytes},
        {"text", text},
        {"NaN focal length", std::string(nanFocal.begin(), nanFocal.end())},
    };
    Options options;
    options.mainPath = writePicture("main.png", {640, 480});
    options.auxPath = writePicture("aux.png", {640, 480});
    options.calibPaths = {writeBytes("whole.bin", std::string(300, '\x01'))};
    camera_host::Input taken;
    std::string error;
    // A first load with the 300-byte record must succeed; its pictures are reused below, so only
    // the calibration differs.
    ASSERT_TRUE(camera_host::loadInput(options, &taken, &error)) << error;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Refused as it is read, before the library is started.
        options.calibPaths = {writeBytes("record.bin", c.bytes)};
        camera_host::Input input;
        EXPECT_FALSE(camera_host::loadInput(options, &input, &error));
        // find returning 0 requires the message to begin with the path and these words.
        EXPECT_EQ(0u, error.find(options.calibPaths[0] + " cannot describe two cameras: ")) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;

        // And by the library, were it given them.
        input = taken;
        input.calibration.assign(c.bytes.begin(), c.bytes.end());
        input.calibrationOrigin = options.calibPaths[0];
        camera_host::Run run;
        EXPECT_FALSE(camera_host::runBokeh(input, 30, &run, &error));
        EXPECT_NE(error.find("refused the calibration from " + options.calibPaths[0]), std::string::npos) << error;
        EXPECT_EQ(0, run.framesFed);
    }
}

// Frames 16386 wide are built directly, since loadInput refuses anything over 16384, so the
// library's own limit is what gets reached. The error must name the size and point to the log, and
// the captured log must carry the library's line.
TEST(CameraHostRun, FramesTheLibraryRefusesAreReportedWithTheirSize)
{
    camera_host::Input input;
    // Assigning one Mat to both makes main and aux share a pixel buffer.
    input.main = input.aux = cv::Mat(64, 16386, CV_8UC3, cv::Scalar::all(128));
    input.focus = cv::Rect(0, 0, 32, 32);
    const twinbokeh_test::LogCapture log;
    camera_host::Run run;
    std::string error;
    EXPECT_FALSE(camera_host::runBokeh(input, 5, &run, &error));
    EXPECT_EQ("the library could not start an engine for 16386x64 frames (rtbInitialize; the log line above "
              "says why)",
              error);
    EXPECT_TRUE(log.mentions("Stereo", "16386x64 stride 16448 scanlines 64: too large"));
    EXPECT_EQ(0, run.framesFed);
}

// Both matrices are flattened to one single-channel row, so a 5x1 result can be checked against a
// 1x5 expectation as long as the element counts agree. A failing ASSERT leaves only this helper.
void expectNear(const cv::Mat& got, const cv::Mat& want, double tolerance)
{
    ASSERT_EQ(got.total(), want.total());
    EXPECT_LE(cv::norm(got.reshape(1, 1), want.reshape(1, 1), cv::NORM_INF), tolerance) << got << "\n" << want;
}

// What the library parses from the record the host made of a user's file.
camera_scene::StereoCalibration parsedRecord(const camera_host::Input& input)
{
    // Feeds the host's record back through the library's parser in the module record form. A
    // nonzero return fails the calling test, but the partly filled result is still returned.
    camera_scene::StereoCalibration parsed;
    EXPECT_EQ(0, get_camera_paras_from_buffer(calib_record_otp, input.calibration.data(), input.calibration.size(),
                                              parsed.K1, parsed.D1, parsed.K2, parsed.D2, parsed.R, parsed.T));
    return parsed;
}

// The same rig is written by the host's helper in YAML and by hand in XML, with M1 and M2 for the
// camera matrices and the distortion as rows. Both must parse back to what the record can
// represent of the rig.
TEST_F(CameraHostFiles, OpenCvCalibrationBecomesTheModuleRecord)
{
    const camera_scene::StereoCalibration rig = sampleRig();
    camera_host::writeOpenCvStereoCalibration(path("rig.yml"), rig);
    // The same calibration as a calibration program names it, in XML.
    {
        cv::FileStorage storage(path("rig.xml"), cv::FileStorage::WRITE);
        storage << "M1" << rig.K1 << "D1" << rig.D1.t() << "M2" << rig.K2 << "D2" << rig.D2.t() << "R" << rig.R
                << "T" << rig.T;
    }
    // otp_representable gives the expected values as the record can store them, so the record's
    // rounding is not counted as a mismatch. Rotation and translation get the looser 1e-6.
    const camera_scene::StereoCalibration want = camera_scene::otp_representable(rig);
    for (const char* file : {"rig.yml", "rig.xml"}) {
        SCOPED_TRACE(file);
        Options options;
        options.mainPath = writePicture("main.png", {640, 480});
        options.auxPath = writePicture("aux.png", {640, 480});
        options.calibPaths = {path(file)};
        camera_host::Input input;
        std::string error;
        ASSERT_TRUE(camera_host::loadInput(options, &input, &error)) << error;
        const camera_scene::StereoCalibration parsed = parsedRecord(input);
        expectNear(parsed.K1, want.K1, 1e-9);
        expectNear(parsed.K2, want.K2, 1e-9);
        expectNear(parsed.D1, want.D1, 1e-9);
        expectNear(parsed.D2, want.D2, 1e-9);
        expectNear(parsed.R, want.R, 1e-6);
        expectNear(parsed.T, want.T, 1e-6);
    }
}

// OpenCV's distortion models: k1 k2 p1 p2 [k3 [k4 k5 k6 [s1 s2 s3 s4 [tauX tauY]]]].
cv::Mat distortion(int count, double value)
{
    // Coefficient k is value × (k + 1), so 0.01 gives k1 0.01, k2 0.02, p1 0.03, p2 0.04, k3 0.05
    // and so on.
    cv::Mat d(1, count, CV_64F);
    for (int k = 0; k < count; k++)
        d.at<double>(k) = value * (k + 1);
    return d;
}

TEST_F(CameraHostFiles, EveryDistortionModelOfOpenCvIsTakenAndWhatIsDroppedIsSaid)
{
    // Each valid OpenCV coefficient count, with the names the note must list as dropped for each
    // camera: every nonzero coefficient other than k1, k2 and k3.
    const struct {
        int count;
        const char* dropped;  // of each camera
    } cases[] = {
        {4, "p1, p2"},
        {5, "p1, p2"},
        {8, "p1, p2, k4, k5, k6"},
        {12, "p1, p2, k4, k5, k6, s1, s2, s3, s4"},
        {14, "p1, p2, k4, k5, k6, s1, s2, s3, s4, tauX, tauY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        camera_scene::StereoCalibration rig = sampleRig();
        rig.D1 = distortion(c.count, 0.01);
        rig.D2 = distortion(c.count, -0.02);
        camera_host::writeOpenCvStereoCalibration(path("rig.yml"), rig);
        std::string error;
        bool loaded = false;
        const camera_host::Input input = loadWithCalibration({path("rig.yml")}, &error, &loaded);
        ASSERT_TRUE(loaded) << error;
        const camera_scene::StereoCalibration parsed = parsedRecord(input);
        // With 4 coefficients there is no k3, so the record's k3 is zero. From 5 on, k3 is the
        // fifth value, 0.01 × 5 = 0.05. p1 and p2 come out zero because the record drops them.
        const double k3 = c.count > 4 ? 0.05 : 0.0;
        // The float casts make the expectation the single-precision roundings, checked to 1e-12.
        expectNear(parsed.D1, (cv::Mat_<double>(5, 1) << float(0.01), float(0.02), 0, 0, float(k3)), 1e-12);
        EXPECT_EQ(input.calibrationNote, "the module record keeps k1, k2 and k3 only, so " + std::string(c.dropped) +
                                             " of the main camera and " + c.dropped +
                                             " of the auxiliary camera (not zero in " + path("rig.yml") +
                                             ") are left out");
    }

    // sampleRig's calibration holds nothing the record drops, so no note may be given.
    camera_scene::StereoCalibration radialOnly = sampleRig();
    camera_host::writeOpenCvStereoCalibration(path("radial.yml"), radialOnly);
    std::string error;
    bool loaded = false;
    EXPECT_EQ("", loadWithCalibration({path("radial.yml")}, &error, &loaded).calibrationNote);
    EXPECT_TRUE(loaded) << error;

    // 3, 6 and 13 are not OpenCV distortion lengths. Only the main camera's coefficients change,
    // and the load must be refused with the valid counts named.
    for (int count : {3, 6, 13}) {
        radialOnly.D1 = distortion(count, 0.01);
        camera_host::writeOpenCvStereoCalibration(path("odd.yml"), radialOnly);
        loadWithCalibration({path("odd.yml")}, &error, &loaded);
        EXPECT_FALSE(loaded) << count;
        EXPECT_NE(error.find("4, 5, 8, 12 or 14 distortion coefficients"), std::string::npos) << error;
    }
}

// Intrinsics in one file and extrinsics in another must combine into the same record in either
// order. The extrinsics file also holds R1, R2, P1, P2 and Q, written as identity or zeros, which
// the load has to tolerate.
TEST_F(CameraHostFiles, IntrinsicsAndExtrinsicsFilesAreReadTogether)
{
    // As OpenCV's stereo calibration sample writes them.
    const camera_scene::StereoCalibration rig = sampleRig();
    {
        cv::FileStorage intrinsics(path("intrinsics.yml"), cv::FileStorage::WRITE);
        intrinsics << "M1" << rig.K1 << "D1" << rig.D1.t() << "M2" << rig.K2 << "D2" << rig.D2.t();
        cv::FileStorage extrinsics(path("extrinsics.yml"), cv::FileStorage::WRITE);
        const cv::Mat eye = cv::Mat::eye(3, 3, CV_64F), projection = cv::Mat::zeros(3, 4, CV_64F);
        extrinsics << "R" << rig.R << "T" << rig.T << "R1" << eye << "R2" << eye << "P1" << projection << "P2"
                   << projection << "Q" << cv::Mat::eye(4, 4, CV_64F);
    }
    const camera_scene::StereoCalibration want = camera_scene::otp_representable(rig);
    for (const auto& files : {std::vector<std::string>{path("intrinsics.yml"), path("extrinsics.yml")},
                              std::vector<std::string>{path("extrinsics.yml"), path("intrinsics.yml")}}) {
        std::string error;
        bool loaded = false;
        const camera_host::Input input = loadWithCalibration(files, &error, &loaded);
        ASSERT_TRUE(loaded) << error;
        const camera_scene::StereoCalibration parsed = parsedRecord(input);
        expectNear(parsed.K1, want.K1, 1e-9);
        expectNear(parsed.D2, want.D2, 1e-9);
        expectNear(parsed.R, want.R, 1e-6);
        expectNear(parsed.T, want.T, 1e-6);
    }

    std::string error;
    // Starts true, so the check below proves loadWithCalibration set it.
    bool loaded = true;
    loadWithCalibration({path("intrinsics.yml")}, &error, &loaded);
    EXPECT_FALSE(loaded) << "the intrinsics alone lack R and T";
    EXPECT_NE(error.find("missing matrices"), std::string::npos) << error;
    const std::string record = writeBytes("record.bin", std::string(300, '\x01'));
    // A file-storage file paired with a module record is refused, because the two are not of one
    // kind.
    loadWithCalibration({path("intrinsics.yml"), record}, &error, &loaded);
    EXPECT_FALSE(loaded);
    EXPECT_NE(error.find("are not both"), std::string::npos) << error;
}

TEST_F(CameraHostFiles, LeftRightCalibrationIsTurnedWithThePictures)
{
    // A side-by-side rig of upright 480x640 pictures: turned a quarter
    // clockwise, it is the phone's pair of 640x480 sensor frames with the
    // auxiliary camera below, as the generated scene's calibration has it.
    const cv::Size upright(480, 640);
    const double focal = 500, baseline = 10;
    camera_host::writeOpenCvStereoCalibration(path("rig.yml"),
                                              camera_scene::ideal_stereo_pair(upright, focal, baseline));
    Options options;
    options.mainPath = writePicture("left.png", upright);
    options.auxPath = writePicture("right.png", upright);
    options.calibPaths = {path("rig.yml")};
    options.layout = Layout::LeftRight;
    options.focus = cv::Rect(10, 20, 30, 40);
    camera_host::Input input;
    std::string error;
    ASSERT_TRUE(camera_host::loadInput(options, &input, &error)) << error;

    // The pictures are turned to 640x480, though the files hold 480x640.
    EXPECT_EQ(input.main.size(), cv::Size(640, 480));
    // Upright (10, 20) to (39, 59) lands at columns 640-60 .. 640-21, rows 10 .. 39.
    EXPECT_EQ(input.focus, cv::Rect(580, 10, 40, 30));
    const camera_scene::StereoCalibration parsed = parsedRecord(input);
    // The expected calibration is built directly as a vertical 640x480 pair with the same focal
    // length and baseline. The host's turning of K, R and T is compared with it, not with a turned
    // copy of the input.
    const camera_scene::StereoCalibration phone =
        camera_scene::otp_representable(camera_scene::verticalStereoPair(cv::Size(640, 480), focal, baseline));
    expectNear(parsed.K1, phone.K1, 1e-9);
    expectNear(parsed.K2, phone.K2, 1e-9);
    expectNear(parsed.R, phone.R, 1e-9);
    expectNear(parsed.T, phone.T, 1e-9);
}

// The scene is drawn in sensor orientation and turned counterclockwise to make the upright files.
// The host must turn it back and run the library. With the output turned back to the user's view,
// the subject must stay sharp and the background be blurred.
TEST_F(CameraHostFiles, LeftRightPairComesOutSharpWhereFocusedAndUpright)
{
    // The generated scene, turned upright: the main camera on the left, the
    // auxiliary one on the right, with the rig's calibration in OpenCV's form.
    const cv::Size sensor(640, 480);
    camera_scene::SceneParams params;
    params.size = sensor;
    // Converts the wanted disparities, 10 for the figure and 2 for the background, into shifts for
    // a frame with this many rows.
    params.subjectShift = camera_scene::shiftForDisparity(sensor.height, 10.0);
    params.backgroundShift = camera_scene::shiftForDisparity(sensor.height, 2.0);
    const camera_scene::StereoFrames scene = camera_scene::renderStereoFrames(params);
    auto upright = [](const cv::Mat& m) {
        cv::Mat turned;
        cv::rotate(m, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
        return turned;
    };
    const cv::Mat left = upright(scene.main), subject = upright(scene.subject),
                  background = upright(scene.background);
    cv::imwrite(path("left.png"), left);
    cv::imwrite(path("right.png"), upright(scene.aux));
    // The rig is ideal at the upright size, with a focal length of 640, the sensor width, and a
    // baseline of 10.
    camera_host::writeOpenCvStereoCalibration(
        path("rig.yml"), camera_scene::ideal_stereo_pair(left.size(), sensor.width, 10.0));

    Options options;
    options.mainPath = path("left.png");
    options.auxPath = path("right.png");
    options.calibPaths = {path("rig.yml")};
    options.layout = Layout::LeftRight;
    // The focus is turned as a mask, with the same rotation as the pictures, and its bounding box
    // becomes the upright focus, so pictures and focus follow one turn.
    cv::Mat focusMask = upright([&] {
        cv::Mat m = cv::Mat::zeros(sensor, CV_8U);
        m(scene.focus).setTo(255);
        return m;
    }());
    options.focus = cv::boundingRect(focusMask);
    camera_host::Input input;
    std::string error;
    ASSERT_TRUE(camera_host::loadInput(options, &input, &error)) << error;

    camera_host::Run run;
    ASSERT_TRUE(camera_host::runBokeh(input, 150, &run, &error)) << error;
    // run.input and run.output are in sensor orientation; toUserView turns them back so they can
    // be measured against the upright masks.
    const cv::Mat fed = camera_host::toUserView(run.input, Layout::LeftRight);
    const cv::Mat output = camera_host::toUserView(run.output, Layout::LeftRight);
    ASSERT_EQ(output.size(), left.size());
    EXPECT_GT(camera_scene::detailKept(fed, output, subject), 0.9);
    EXPECT_LT(camera_scene::detailKept(fed, output, background), 0.5);
    // The range warning is measured in sensor orientation with the input's own masks, and must be
    // empty for a scene within range.
    EXPECT_EQ("", camera_host::rangeWarning(input, run, camera_scene::detailKept(run.input, run.output, input.subject),
                                            camera_scene::detailKept(run.input, run.output, input.background)));
}

// How far the auxiliary frame, moved down by `shift` rows, differs from the
// main frame inside `region`: the mean absolute difference of their pixels.
double mismatchWhenLowered(const camera_scene::StereoFrames& frames, float shift, const cv::Mat& region)
{
    // A pure vertical translation by shift rows. Replicated borders keep the vacated rows from
    // adding a black band to the difference.
    cv::Mat lowered, difference;
    cv::warpAffine(frames.aux, lowered, cv::Matx23f(1, 0, 0, 0, 1, shift), frames.aux.size(), cv::INTER_LINEAR,
                   cv::BORDER_REPLICATE);
    cv::absdiff(frames.main, lowered, difference);
    // cv::mean with the region as its mask averages only inside the region; the three channel
    // means are then averaged.
    const cv::Scalar perChannel = cv::mean(difference, region);
    return (perChannel[0] + perChannel[1] + perChannel[2]) / 3;
}

// For each size, every frame must have that size, and the auxiliary frame lowered by a layer's
// shift must match the main frame inside that layer. The subject must not match at the
// background's shift, which shows the two layers stand at distinct disparities.
TEST(CameraScene, EverySizeShowsTheFigureAndTheBackgroundAtTheirShifts)
{
    // The second is drawn smaller and enlarged.
    for (const cv::Size size : {cv::Size(640, 480), cv::Size(960, 2160)}) {
        SCOPED_TRACE(testing::PrintToString(size));
        camera_scene::SceneParams params;
        params.size = size;
        params.subjectShift = camera_scene::shiftForDisparity(size.height, 10.0);
        params.backgroundShift = camera_scene::shiftForDisparity(size.height, 2.0);
        const camera_scene::StereoFrames frames = camera_scene::renderStereoFrames(params);
        for (const cv::Mat* image : {&frames.main, &frames.aux, &frames.subject, &frames.background})
            ASSERT_EQ(size, image->size());
        const double subject = mismatchWhenLowered(frames, params.subjectShift, frames.subject);
        const double background = mismatchWhenLowered(frames, params.backgroundShift, frames.background);
        const double subjectAtBackgroundShift = mismatchWhenLowered(frames, params.backgroundShift, frames.subject);
        EXPECT_LT(subject, 3.0);
        EXPECT_LT(background, 3.0);
        EXPECT_GT(subjectAtBackgroundShift, 10.0);
        // More than half of the focus rectangle must lie on the subject mask.
        EXPECT_GT(cv::countNonZero(frames.subject(frames.focus)), frames.focus.area() / 2) << "focus off the figure";
    }
}

// Only the size is given, so loadInput uses the generated scene. Refused sizes must give a
// one-line error stating the limits, and taken ones must come through a one-frame run.
TEST(CameraHostRun, TheGeneratedSceneComesOutRightAtEverySizeTakenAndIsRefusedBeyond)
{
    // Its figure and textures scale with the frame's height: in much wider
    // frames the depth pass loses the figure; in narrow frames enlarged more
    // than threefold from their drawing the blur leaves the background
    // nearly whole, while narrow ones less enlarged come out right.
    const struct {
        cv::Size size;
        bool taken;
    } cases[] = {
        {{8192, 64}, false},  {{1024, 64}, false},  {{8192, 256}, false}, {{258, 64}, false},
        {{1024, 8192}, false}, {{1024, 6144}, false}, {{64, 8192}, false},  {{1534, 3074}, false},
        {{256, 64}, true},     {{64, 256}, true},     {{64, 2048}, true},
    };
    // Against the message: 258x64 is 4.03 times as wide as tall and is refused, while 256x64,
    // exactly 4, is taken. 1534x3074 has more than 3072 rows, and 1534 is under half of 3074,
    // which is 1537. 64x2048 stays within 3072 rows, so its narrowness is allowed.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.size));
        Options options;
        options.size = c.size;
        camera_host::Input input;
        std::string error;
        if (!c.taken) {
            EXPECT_FALSE(camera_host::loadInput(options, &input, &error));
            EXPECT_NE(error.find("at most 4 times as wide as tall, and above 3072 rows at least half as wide as tall"),
                      std::string::npos)
                << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(camera_host::loadInput(options, &input, &error)) << error;
        camera_host::Run run;
        ASSERT_TRUE(camera_host::runBokeh(input, 1, &run, &error)) << error;
        EXPECT_GE(camera_scene::detailKept(run.input, run.output, input.subject), 0.9);
        EXPECT_LT(camera_scene::detailKept(run.input, run.output, input.background), 0.5);
    }
}

// The generated phone scene with its figure and background at the given
// disparities, as the depth pass sees them (it finds up to 15).
camera_host::Input phoneScene(cv::Size size, double subjectDisparity, double backgroundDisparity)
{
    // Fills an Input directly, without loadInput, from a rendered scene: its calibration record,
    // focus, and subject and background masks.
    camera_scene::CalibratedScene scene =
        camera_scene::renderCalibratedScene(size, subjectDisparity, backgroundDisparity);
    camera_host::Input input;
    // Both origins get the same text, for messages that name where the input came from.
    input.origin = input.calibrationOrigin = "a test scene";
    input.main = scene.frames.main;
    input.aux = scene.frames.aux;
    input.calibration = scene.calibration;
    input.focus = scene.frames.focus;
    input.subject = scene.frames.subject;
    input.background = scene.frames.background;
    return input;
}

// A run of that scene at 640x480, with how much detail its subject and
// background kept.
struct SceneRun {
    camera_host::Input input;
    camera_host::Run run;
    double subjectKept = 0, backgroundKept = 0;

    // Passes the kept-detail figures to rangeWarning together with the run that produced them.
    std::string warning() const { return camera_host::rangeWarning(input, run, subjectKept, backgroundKept); }
};

SceneRun runPhoneScene(double subjectDisparity, double backgroundDisparity, int frames)
{
    SceneRun scene;
    scene.input = phoneScene({640, 480}, subjectDisparity, backgroundDisparity);
    std::string error;
    // EXPECT rather than ASSERT, since the function returns a value; a failed run still yields a
    // SceneRun for the caller's checks.
    EXPECT_TRUE(camera_host::runBokeh(scene.input, frames, &scene.run, &error)) << error;
    scene.subjectKept = camera_scene::detailKept(scene.run.input, scene.run.output, scene.input.subject);
    scene.backgroundKept = camera_scene::detailKept(scene.run.input, scene.run.output, scene.input.background);
    return scene;
}

TEST(CameraHostRun, AnAuxiliaryCameraAboveTheMainOneComesOutSharpWhereFocused)
{
    // The phone scene upside down, the auxiliary camera above the main one,
    // with a calibration that says so.
    camera_host::Input input = phoneScene({640, 480}, 10.0, 2.0);
    // Flipping about the horizontal axis puts the auxiliary camera above the main one. The masks
    // are flipped with the pictures, so the measurements still line up.
    for (cv::Mat* picture : {&input.main, &input.aux, &input.subject, &input.background})
        cv::flip(*picture, *picture, 0);
    // Mirrors the rectangle vertically: a focus at y 100 with height 50 in a 480-row frame moves
    // to y 480 − 100 − 50 = 330.
    input.focus.y = 480 - input.focus.y - input.focus.height;
    input.inputRotation = 90;
    camera_scene::StereoCalibration above = camera_scene::verticalStereoPair({640, 480}, 640, 10.0);
    // The translation's second component is set to +10; with it, the calibration says the
    // auxiliary camera is above.
    above.T.at<double>(1) = 10.0;
    input.calibration = camera_scene::build_otp_calib_record(above);

    camera_host::Run run;
    std::string error;
    ASSERT_TRUE(camera_host::runBokeh(input, 60, &run, &error)) << error;
    EXPECT_GT(camera_scene::detailKept(run.input, run.output, input.subject), 0.95);
    EXPECT_LT(camera_scene::detailKept(run.input, run.output, input.background), 0.5);
}

TEST(CameraHostRun, AShortRunWaitsForTheFirstDepthPass)
{
    // Only 3 frames are asked for, yet more must be fed. The run goes on until the first depth
    // pass completes, and its last result must not be in the reset range.
    const SceneRun scene = runPhoneScene(10.0, 2.0, 3);
    EXPECT_TRUE(scene.run.depthPassCompleted);
    EXPECT_GT(scene.run.framesFed, 3);
    EXPECT_FALSE(camera_host::inResetRange(scene.run.lastResult)) << scene.run.lastResult;
    EXPECT_GT(scene.subjectKept, 0.9);
    EXPECT_LT(scene.backgroundKept, 0.5);
    EXPECT_EQ("", scene.warning());
}

TEST(CameraHostRun, APairBeyondTheDisparityRangeIsWarnedAbout)
{
    // The figure at 24 and the background at 18, where the depth pass sees
    // up to 15: about 27 pixels of a 480-row frame's baseline extent.
    const SceneRun scene = runPhoneScene(24.0, 18.0, 30);
    ASSERT_TRUE(scene.run.depthPassCompleted);
    const std::string warning = scene.warning();
    // 5.7% of 480 is 27.4, the "about 27 pixels" the warning must state.
    EXPECT_NE(warning.find("about 27 pixels of the 480 along the baseline (5.7%)"), std::string::npos)
        << "result " << scene.run.lastResult << ", subject " << scene.subjectKept << ", background "
        << scene.backgroundKept << ": " << warning;
    EXPECT_NE(warning.find("bring the pair within it"), std::string::npos) << warning;
}

TEST(CameraHostRun, RangeWarningComesOnlyAfterADepthPassThatLooksBeyondTheRange)
{
    // A left-right pair 640 wide, turned as the sensors lie: 640 rows.
    camera_host::Input upright;
    // Only main's size is set, 640 rows by 480 columns; its pixels are left unset.
    upright.main = cv::Mat(640, 480, CV_8UC3);
    const struct {
        const char* what;
        bool depthPassCompleted;
        int result;
        double subjectKept, backgroundKept;
        const char* said;  // empty: no warning
    } cases[] = {
        {"focus at the top of the range", true, 97, 1.0, 0.2, "the focus result 97 is at the top"},
        {"focus just below the top", true, 89, 1.0, 0.2, ""},
        {"subject blurred more than the background", true, 40, 0.3, 0.8, "the subject kept less detail"},
        {"within range", true, 40, 1.0, 0.2, ""},
        {"no depth pass", false, -98, 0.3, 0.8, ""},
        {"textureless", true, -50, 0.3, 0.8, ""},
    };
    // A warning must begin with the expected reason and state the range as 5.7% of 640, about 37
    // pixels (36.5 rounded). A result of 97 warns and 89 does not, so the warning threshold lies
    // between them. A negative result, or no completed depth pass, gives no warning even when the
    // subject is blurred more than the background.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        camera_host::Run run;
        run.depthPassCompleted = c.depthPassCompleted;
        run.lastResult = c.result;
        const std::string warning = camera_host::rangeWarning(upright, run, c.subjectKept, c.backgroundKept);
        if (*c.said == '\0') {
            EXPECT_EQ("", warning);
            continue;
        }
        EXPECT_EQ(0u, warning.find(c.said)) << warning;
        EXPECT_NE(warning.find("about 37 pixels of the 640 along the baseline (5.7%)"), std::string::npos)
            << warning;
    }
}

}  // namespace
