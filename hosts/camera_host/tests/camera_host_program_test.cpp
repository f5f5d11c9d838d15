// The camera host program and scripts/main.sh as a user runs them from a
// folder of their own: what they print, their exit status and the files they
// leave.
#include "child_process.h"
#include "exif_orientation.h"
#include "polling.h"
#include "stereo_frames.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <zlib.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Finished {
    int exitStatus;  // -1 when it did not exit or was ended
    std::string out, err;
};

// Starts `command` in `folder`, its standard output and error going to the
// files `outPath` and `errPath`, the environment given here added to the
// test's (in place of the test's own entry of the same name), after `prepare`
// has run in the child (which exits with kNamespaceUnavailable when it
// fails).
pid_t startIn(const std::string& folder, const std::vector<std::string>& command, const std::string& outPath,
              const std::string& errPath, const std::vector<std::string>& environment = {},
              const std::function<bool()>& prepare = {})
{
    std::vector<char*> argv, envp;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    auto given = [&](const char* entry) {
        const std::string name(entry, strcspn(entry, "="));
        return std::any_of(environment.begin(), environment.end(), [&](const std::string& mine) {
            return mine.compare(0, name.size() + 1, name + "=") == 0;
        });
    };
    for (char** entry = environ; *entry; entry++) {
        if (!given(*entry))
            envp.push_back(*entry);
    }
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    return start_child([&] {
        if (prepare && !prepare())
            return kNamespaceUnavailable;
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (chdir(folder.c_str()) != 0 || out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            return 126;
        execve(argv[0], argv.data(), envp.data());
        return 127;
    });
}

// Runs `command` as startIn does; ended when it runs past `limit`.
Finished runIn(const std::string& folder, const std::vector<std::string>& command,
               const std::vector<std::string>& environment = {}, const std::function<bool()>& prepare = {},
               std::chrono::steady_clock::duration limit = std::chrono::minutes(5))
{
    const TempFolder capture;
    const std::string outPath = capture.path() + "/out", errPath = capture.path() + "/err";
    Finished finished;
    finished.exitStatus =
        wait_child_within(startIn(folder, command, outPath, errPath, environment, prepare), limit);
    finished.out = contents(outPath);
    finished.err = contents(errPath);
    return finished;
}

size_t lineCount(const std::string& text)
{
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The generated scene's pair and calibration record, as a user's own files
// in `folder`.
void writeScenePair(const std::string& folder)
{
    const camera_scene::CalibratedScene scene = camera_scene::renderCalibratedScene({320, 240}, 10.0, 2.0);
    cv::imwrite(folder + "/L.png", scene.frames.main);
    cv::imwrite(folder + "/R.png", scene.frames.aux);
    writeBytes(folder + "/calibration.bin", std::string(scene.calibration.begin(), scene.calibration.end()));
}

TEST(CameraHostProgram, APictureCutShortIsRefusedInOneLineAndNothingIsWritten)
{
    const TempFolder folder;
    cv::Mat noise(240, 320, CV_8UC3);
    cv::randu(noise, 0, 255);
    for (const char* whole : {"whole.jpg", "whole.png"}) {
        SCOPED_TRACE(whole);
        cv::imwrite(folder.path() + "/" + whole, noise);
        const std::string bytes = contents(folder.path() + "/" + whole);
        writeBytes(folder.path() + "/third", bytes.substr(0, bytes.size() / 3));
        writeBytes(folder.path() + "/calibration.bin", std::string(300, '\x01'));

        const Finished run = runIn(folder.path(), {CAMERA_HOST_PROGRAM, "--main", whole, "--aux", "third", "--calib",
                                                   "calibration.bin", "--out", "result"});
        EXPECT_EQ(1, run.exitStatus);
        EXPECT_EQ(1u, lineCount(run.err)) << run.err;
        EXPECT_EQ(0u, run.err.find("camera_host: third is cut short")) << run.err;
        EXPECT_EQ("", run.out);
        EXPECT_FALSE(fs::exists(folder.path() + "/result"));
    }
}

TEST(CameraHostProgram, AnEmptyOrDamagedPictureIsRefusedInOneLine)
{
    const TempFolder folder;
    cv::Mat noise(240, 320, CV_8UC3);
    cv::randu(noise, 0, 255);
    cv::imwrite(folder.path() + "/whole.jpg", noise);
    cv::imwrite(folder.path() + "/whole.png", noise);
    writeBytes(folder.path() + "/calibration.bin", std::string(300, '\x01'));
    // Six bytes flipped in the middle of the coded pixels.
    auto flippedMidway = [&](const std::string& whole) {
        std::string bytes = contents(folder.path() + "/" + whole);
        for (size_t at = bytes.size() / 2; at < bytes.size() / 2 + 6; at++)
            bytes[at] = char(~bytes[at]);
        return bytes;
    };
    const struct {
        const char* name;
        std::string bytes;
        const char* said;
    } cases[] = {
        {"empty.png", "", "camera_host: empty.png is empty\n"},
        {"flipped.jpg", flippedMidway("whole.jpg"), "camera_host: flipped.jpg is cut short or damaged: the JPEG decoder"},
        {"flipped.png", flippedMidway("whole.png"), "camera_host: flipped.png is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(folder.path() + "/" + c.name, c.bytes);
        const Finished run = runIn(folder.path(), {CAMERA_HOST_PROGRAM, "--main", "whole.png", "--aux", c.name,
                                                   "--calib", "calibration.bin", "--out", "result"});
        EXPECT_EQ(1, run.exitStatus);
        EXPECT_EQ(1u, lineCount(run.err)) << run.err;
        EXPECT_EQ(0u, run.err.find(c.said)) << run.err;
        EXPECT_FALSE(fs::exists(folder.path() + "/result"));
    }
}

// A black PNG of `side` x `side` pixels (a multiple of 100): a hundred rows
// of zeros compressed once and repeated, each copy a whole deflate block
// that refers to nothing before it, so that it is made in a moment however
// large it says it is.
std::string flatPng(uint32_t side)
{
    const size_t rowBytes = 1 + 3 * size_t(side);  // the filter byte, then the pixels
    std::vector<unsigned char> rows(rowBytes * 100, 0);
    z_stream deflater{};
    deflateInit2(&deflater, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string block(deflateBound(&deflater, uLong(rows.size())), '\0');
    deflater.next_in = rows.data();
    deflater.avail_in = uInt(rows.size());
    deflater.next_out = reinterpret_cast<Bytef*>(&block[0]);
    deflater.avail_out = uInt(block.size());
    deflate(&deflater, Z_FULL_FLUSH);
    block.resize(block.size() - deflater.avail_out);
    deflateEnd(&deflater);

    std::string compressed = "\x78\x01";
    for (uint32_t copy = 0; copy < side / 100; copy++)
        compressed += block;
    compressed += std::string("\x03\x00", 2);  // an empty last block
    // The Adler-32 check of zeros: 1, and their count.
    appendBigEndian(&compressed, uint32_t(rowBytes * side % 65521) << 16 | 1);
    std::string header;
    appendBigEndian(&header, side);
    appendBigEndian(&header, side);
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    return std::string("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", compressed) +
           pngChunk("IEND", "");
}

TEST(CameraHostProgram, PicturesLargerThanTheLibraryTakesAreRefusedBeforeTheyAreDecoded)
{
    const TempFolder folder;
    cv::Mat noise(64, 64, CV_8UC3);
    cv::randu(noise, 0, 255);
    cv::imwrite(folder.path() + "/whole.png", cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(90)));
    writeBytes(folder.path() + "/calibration.bin", std::string(300, '\x01'));
    // A progressive JPEG of 64x64 whose header says 60000x60000.
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", noise, jpeg, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    std::string huge(jpeg.begin(), jpeg.end());
    const size_t frame = huge.find("\xFF\xC2");
    ASSERT_NE(std::string::npos, frame);
    huge.replace(frame + 5, 4, "\xEA\x60\xEA\x60");
    writeBytes(folder.path() + "/huge.jpg", huge);
    // The same behind a comment segment as long as a segment may be: its
    // size lies past the first bytes looked at.
    writeBytes(folder.path() + "/huge behind a comment.jpg",
               huge.substr(0, 2) + "\xFF\xFE\xFF\xFF" + std::string(65533, 'c') + huge.substr(2));
    // As a camera held turned writes it: the header gives the size as
    // stored, which is what counts.
    std::string turned = huge;
    turned.replace(frame + 5, 4, "\x4E\x20\xEA\x60");
    writeBytes(folder.path() + "/huge, turned.jpg", jpegWithOrientation(turned, 6));
    writeBytes(folder.path() + "/flat.png", flatPng(32000));
    // Files of garbage, holes but for their first bytes.
    for (const auto& [name, size] : {std::pair{"garbage.jpg", 1200000000}, std::pair{"garbage.png", 100000000}}) {
        writeBytes(folder.path() + "/" + name, "not a picture at all");
        fs::resize_file(folder.path() + "/" + name, uintmax_t(size));
    }

    const struct {
        const char* name;
        const char* said;
    } cases[] = {
        {"huge.jpg", "camera_host: huge.jpg is 60000x60000 by its header; the library takes at most 16384 pixels a "
                     "side\n"},
        {"huge behind a comment.jpg", "camera_host: huge behind a comment.jpg is 60000x60000 by its header; the "
                                      "library takes at most 16384 pixels a side\n"},
        {"huge, turned.jpg", "camera_host: huge, turned.jpg is 60000x20000 by its header; the library takes at "
                             "most 16384 pixels a side\n"},
        {"flat.png", "camera_host: flat.png is 32000x32000 by its header; the library takes at most 16384 pixels a "
                     "side\n"},
        {"garbage.jpg", "camera_host: garbage.jpg holds 1200000000 bytes, more than any picture the library takes "
                        "(1073741824 at most)\n"},
        {"garbage.png", "camera_host: cannot read garbage.png as a picture\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A refusal takes a moment; decoding such a picture takes a minute
        // or more and gigabytes.
        const Finished run = runIn(folder.path(), {CAMERA_HOST_PROGRAM, "--main", "whole.png", "--aux", c.name,
                                                   "--calib", "calibration.bin", "--out", "result"},
                                   {}, {}, std::chrono::seconds(30));
        EXPECT_EQ(1, run.exitStatus) << "-1: still decoding after 30 s";
        EXPECT_EQ(c.said, run.err);
        EXPECT_FALSE(fs::exists(folder.path() + "/result"));
    }
}

TEST(CameraHostProgram, ARightPairWithAnExifOrientationIsTakenAsItsCameraWroteItWithOneNote)
{
    const TempFolder folder;
    writeScenePair(folder.path());
    const cv::Rect figure = camera_scene::renderCalibratedScene({320, 240}, 10.0, 2.0).frames.focus;
    const std::string focus = cv::format("%d,%d,%d,%d", figure.x, figure.y, figure.width, figure.height);
    const struct {
        const char* extension;
        int orientation;
        bool bigEndian;
    } cases[] = {
        // A camera held turned a quarter one way, as phones write it, and
        // the other.
        {"jpg", 6, false},
        {"jpg", 8, true},
        {"png", 6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + " " + std::to_string(c.orientation));
        auto writeTagged = [&](const std::string& picture) {
            std::vector<unsigned char> encoded;
            cv::imencode(std::string(".") + c.extension, cv::imread(folder.path() + "/" + picture + ".png"), encoded,
                         {cv::IMWRITE_JPEG_QUALITY, 95});
            const std::string bytes(encoded.begin(), encoded.end());
            const std::string name = "tagged-" + picture + "." + c.extension;
            writeBytes(folder.path() + "/" + name, *c.extension == 'j'
                                                       ? jpegWithOrientation(bytes, c.orientation, c.bigEndian)
                                                       : pngWithOrientation(bytes, c.orientation, c.bigEndian));
            return name;
        };
        const std::string main = writeTagged("L"), aux = writeTagged("R");
        const Finished run = runIn(folder.path(), {CAMERA_HOST_PROGRAM, "--main", main, "--aux", aux, "--calib",
                                                   "calibration.bin", "--focus", focus, "--frames", "1", "--out",
                                                   "result"});
        ASSERT_EQ(0, run.exitStatus) << run.err;
        // The note is the host's only line among the library's.
        const std::string orientation = std::to_string(c.orientation);
        const size_t note = run.err.find("camera_host: ");
        ASSERT_NE(std::string::npos, note) << run.err;
        EXPECT_EQ("camera_host: note: the EXIF orientation " + orientation + " in " + main + " and " + orientation +
                      " in " + aux +
                      " (how a viewer turns or mirrors a picture to show it) is not applied: the pictures are taken "
                      "as their camera wrote them, the pixels the calibration describes, and --focus and the "
                      "pictures written are in those pixels too\n",
                  run.err.substr(note, run.err.find('\n', note) + 1 - note));
        EXPECT_EQ(std::string::npos, run.err.find("camera_host: ", note + 1)) << run.err;
        double subject = 0, background = 0;
        const size_t kept = run.out.find("detail kept: ");
        ASSERT_NE(std::string::npos, kept) << run.out;
        ASSERT_EQ(2, sscanf(run.out.c_str() + kept, "detail kept: subject %lf, background %lf", &subject, &background));
        EXPECT_GT(subject, 0.9) << run.out;
        EXPECT_LT(background, 0.5) << run.out;
        EXPECT_EQ(cv::Size(320, 240), cv::imread(folder.path() + "/result/bokeh_output.png").size());
    }
}

TEST(CameraHostProgram, ARecordThatCannotDescribeTwoCamerasIsTheOnlyLine)
{
    const TempFolder folder;
    writeScenePair(folder.path());
    cv::RNG rng(7);
    std::string randomBytes(300, '\0');
    for (char& byte : randomBytes)
        byte = char(rng.uniform(0, 256));
    std::string text;
    while (text.size() < 600)
        text += "baseline 12 mm, focal length 3.9 mm; ";
    for (const std::string& record : {randomBytes, text.substr(0, 600)}) {
        writeBytes(folder.path() + "/record.bin", record);
        const Finished run = runIn(folder.path(), {CAMERA_HOST_PROGRAM, "--main", "L.png", "--aux", "R.png", "--calib",
                                                   "record.bin", "--out", "result"});
        EXPECT_EQ(1, run.exitStatus);
        EXPECT_EQ(1u, lineCount(run.err)) << run.err;
        EXPECT_EQ(0u, run.err.find("camera_host: record.bin cannot describe two cameras: ")) << run.err;
        EXPECT_FALSE(fs::exists(folder.path() + "/result"));
    }
}

TEST(CameraHostProgram, AnOutputThatCannotBeWrittenIsRefusedBeforeAnyFrame)
{
    const TempFolder folder;
    fs::create_directories(folder.path() + "/taken/bokeh_output.png");
    writeBytes(folder.path() + "/file", "");
    const struct {
        const char* out;
        const char* said;
    } cases[] = {
        {"taken", "camera_host: cannot write taken/bokeh_output.png: Is a directory\n"},
        {"file/result", "camera_host: cannot create the output folder file/result: Not a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        const Finished run =
            runIn(folder.path(), {CAMERA_HOST_PROGRAM, "--size", "128x96", "--frames", "1", "--out", c.out});
        EXPECT_EQ(1, run.exitStatus);
        // The library was never started: its log lines would come first.
        EXPECT_EQ(c.said, run.err);
        EXPECT_FALSE(fs::exists(folder.path() + "/taken/bokeh_input.png"));
    }
}

TEST(CameraHostProgram, AFullDiskLeavesNoPictureAndSaysWhy)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace";
    const TempFolder folder;
    const std::vector<std::string> command = {CAMERA_HOST_PROGRAM, "--size", "256x192", "--frames", "1", "--out",
                                              "full"};
    const std::string full = folder.path() + "/full";
    const Finished whole = runIn(folder.path(), command);
    ASSERT_EQ(0, whole.exitStatus) << whole.err;
    const uintmax_t inputSize = fs::file_size(full + "/bokeh_input.png");
    ASSERT_GT(fs::file_size(full + "/bokeh_output.png"), 8192u);
    fs::remove_all(full);
    fs::create_directory(full);

    // Room for the first picture and a page more: the second fills the disk.
    // The disk goes with the child that mounts it, so the child runs the
    // program and writes down what it left there.
    const uintmax_t page = 4096, room = (inputSize + page - 1) / page * page + page;
    const std::string leftPath = folder.path() + "/left", errPath = folder.path() + "/err";
    const int status = run_in_child([&] {
        if (!enter_private_mount_namespace() ||
            mount("tmpfs", full.c_str(), "tmpfs", 0, ("size=" + std::to_string(room)).c_str()) != 0)
            return kNamespaceUnavailable;
        const Finished run = runIn(folder.path(), command);
        std::ofstream left(leftPath);
        for (const fs::directory_entry& entry : fs::directory_iterator(full))
            left << entry.path().filename().string() << "\n";
        writeBytes(errPath, run.err);
        return run.exitStatus;
    });
    if (status == kNamespaceUnavailable)
        GTEST_SKIP() << "private mount namespaces are not permitted here";
    EXPECT_EQ(1, status);
    EXPECT_EQ("", contents(leftPath));
    // The library's lines come first; the host's refusal is the last line
    // and its only one.
    const std::string err = contents(errPath);
    const size_t refusal = err.find("camera_host: ");
    ASSERT_NE(std::string::npos, refusal) << err;
    EXPECT_EQ("camera_host: cannot write full/bokeh_output.png: No space left on device\n", err.substr(refusal))
        << err;
    EXPECT_EQ(std::string::npos, err.find("libpng")) << err;
}

TEST(CameraHostProgram, ASignalItsCallerIgnoredStaysIgnoredWhileThePicturesAreWritten)
{
    const struct {
        int signal;
        bool ignored;  // by the caller, as nohup or a script's background job does
    } cases[] = {
        {SIGHUP, true},
        {SIGINT, true},
        // Ends the host, which leaves none of the pictures.
        {SIGHUP, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.signal) + std::string(c.ignored ? " ignored" : " at its default action"));
        const TempFolder folder, capture;
        const std::string out = folder.path() + "/result";
        // Large enough that the pictures take a while to write.
        const pid_t host = startIn(folder.path(),
                                   {CAMERA_HOST_PROGRAM, "--size", "1024x768", "--frames", "1", "--out", "result"},
                                   capture.path() + "/out", capture.path() + "/err", {}, [&] {
                                       signal(c.signal, c.ignored ? SIG_IGN : SIG_DFL);
                                       return true;
                                   });
        auto left = [&] {
            std::vector<std::string> names;
            std::error_code missing;
            for (const fs::directory_entry& entry : fs::directory_iterator(out, missing))
                names.push_back(entry.path().filename().string());
            std::sort(names.begin(), names.end());
            return names;
        };
        auto writing = [&] {
            const std::vector<std::string> names = left();
            return std::any_of(names.begin(), names.end(), [](const std::string& name) {
                return name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
            });
        };
        ASSERT_TRUE(eventually(writing, std::chrono::minutes(2))) << contents(capture.path() + "/err");
        kill(host, c.signal);
        int status = 0;
        ASSERT_TRUE(eventually([&] { return waitpid(host, &status, WNOHANG) == host; }, std::chrono::minutes(1)));
        if (!c.ignored) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
            EXPECT_EQ(std::vector<std::string>{}, left());
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << contents(capture.path() + "/err");
        EXPECT_EQ((std::vector<std::string>{"bokeh_blur_difference.png", "bokeh_input.png", "bokeh_output.png"}),
                  left());
        for (const char* picture : {"bokeh_input.png", "bokeh_output.png", "bokeh_blur_difference.png"})
            EXPECT_EQ(cv::Size(1024, 768), cv::imread(out + "/" + picture).size()) << picture;
    }
}

// The number that follows `label` in `text`, or -1 without one.
double numberAfter(const std::string& text, const std::string& label)
{
    const size_t at = text.find(label);
    return at == std::string::npos ? -1 : atof(text.c_str() + at + label.size());
}

TEST(CameraHostProgram, AFirstRunWaitsForTheFirstMaskOrSaysNothingWasBlurred)
{
    // A depth pass reports its focus disparity before its mask is smoothed on
    // the GPU, which on a first run waits for the kernels' compile.
    const struct {
        const char* stallMs;
        bool blurred;  // else the line says that nothing was
    } cases[] = {
        {"1500", true},
        // Longer than the host waits for a mask after the first depth pass.
        {"6000", false},
    };
    const char* sanitizerOptions = getenv("ASAN_OPTIONS");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("first kernel launch held ") + c.stallMs + " ms");
        const TempFolder folder;
        const Finished run =
            runIn(folder.path(), {CAMERA_HOST_PROGRAM, "--size", "320x240", "--frames", "30", "--out", "out"},
                  {"POCL_CACHE_DIR=" + folder.path(), "LD_PRELOAD=" SLOW_FIRST_KERNEL,
                   std::string("STALL_FIRST_KERNEL_MS=") + c.stallMs,
                   // The sanitizer's runtime would have to be preloaded first.
                   std::string("ASAN_OPTIONS=") + (sanitizerOptions ? sanitizerOptions : "") +
                       ":verify_asan_link_order=0"});
        ASSERT_EQ(0, run.exitStatus) << run.err;
        const double background = numberAfter(run.out, "background ");
        if (c.blurred) {
            EXPECT_NE(run.out.find(" more to wait for the first depth pass"), std::string::npos) << run.out;
            EXPECT_GE(background, 0.0) << run.out;
            EXPECT_LT(background, 0.5) << run.out;
        } else {
            EXPECT_NE(run.out.find("nothing blurred"), std::string::npos) << run.out;
            EXPECT_GT(background, 0.9) << run.out;
        }
    }
}

TEST(MainScript, RelativePathsAreTheCallersFolders)
{
    const TempFolder folder;
    writeScenePair(folder.path());
    const Finished run = runIn(folder.path(),
                               {MAIN_SCRIPT, "--main", "L.png", "--aux", "R.png", "--calib", "calibration.bin",
                                "--out", "mine", "--frames", "1"},
                               {"TWINBOKEH_CAMERA_HOST=" CAMERA_HOST_PROGRAM});
    ASSERT_EQ(0, run.exitStatus) << run.err;
    EXPECT_NE(run.out.find("from L.png and R.png"), std::string::npos) << run.out;
    for (const char* picture : {"bokeh_input.png", "bokeh_output.png", "bokeh_blur_difference.png"})
        EXPECT_TRUE(fs::is_regular_file(folder.path() + "/mine/" + picture)) << picture;
}

}  // namespace
