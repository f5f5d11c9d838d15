// The uncalibrated kit's matched-pairs cache in its file and record forms,
// and its point and matrix helpers.
#include "rectify_kit_uncalibrated.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace {

using Points = std::vector<cv::Point2f>;

// Gives each test a file of its own and removes it afterwards.
class KitCacheFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The temp folder, process id and test name make the path unique, so concurrent runs and
        // sibling tests do not share a file.
        path = testing::TempDir() + "kit_cache_" + std::to_string(getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    }
    void TearDown() override { std::remove(path.c_str()); }

    // Replaces the file's content; the temporary stream is flushed and closed at the end of the
    // statement.
    void write(const std::string& text) { std::ofstream(path) << text; }

    std::string path;
};

// Expected text for two pairs and an identity matrix: the version line, the pair count, nine
// matrix entries one per line to eight decimals, then one line per pair as x1 y1 x2 y2 to three
// decimals.
const char kTwoPairs[] =
    "v0.3\n2\n1.00000000\n0.00000000\n0.00000000\n0.00000000\n1.00000000\n0.00000000\n"
    "0.00000000\n0.00000000\n1.00000000\n1.000 2.000 3.000 4.000\n5.500 6.250 7.000 8.000\n";

TEST_F(KitCacheFile, WritesTheTextFormatAndReadsItBackAppending)
{
    rectifyKitUncalibrated kit;
    // Because the count written is 2, only as many pairs as the shorter list holds reach the file.
    Points pts1{{1, 2}, {5.5f, 6.25f}}, pts2{{3, 4}, {7, 8}, {99, 99}};  // the extra pair has no partner
    // A float matrix is written, yet it is read back as CV_64F.
    cv::Mat M = cv::Mat::eye(3, 3, CV_32F);
    kit.cacheMatchedPairs(path.c_str(), pts1, pts2, M);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, kTwoPairs);

    Points read1, read2;
    cv::Mat loaded;
    ASSERT_EQ(1, kit.loadMatchedPairs(path.c_str(), read1, read2, loaded));
    // Loading twice appends, so the lists end with four points each; a caller who wants only the
    // file's pairs must clear them first.
    ASSERT_EQ(1, kit.loadMatchedPairs(path.c_str(), read1, read2, loaded));
    EXPECT_EQ(read1, (Points{{1, 2}, {5.5f, 6.25f}, {1, 2}, {5.5f, 6.25f}}));
    EXPECT_EQ(read2, (Points{{3, 4}, {7, 8}, {3, 4}, {7, 8}}));
    EXPECT_EQ(loaded.type(), CV_64F);
    EXPECT_EQ(cv::norm(loaded, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 0.0);
}

TEST_F(KitCacheFile, RefusesWhatItCannotTrustAndLeavesTheOutputs)
{
    // Whole numbers without decimals are also accepted as matrix entries.
    const std::string matrix = "1\n0\n0\n0\n1\n0\n0\n0\n1\n";
    const struct {
        const char* name;
        std::string text;
        const char* said;
    } cases[] = {
        {"another version", "v0.2\n1\n" + matrix + "1 2 3 4\n", "[ERROR] calib data version not match"},
        {"fewer pairs than counted", "v0.3\n3\n" + matrix + "1 2 3 4\n5 6 7 8\n", "ends early"},
        {"a matrix cut short", "v0.3\n0\n1\n0\n0\n", "ends early"},
        {"no count", "v0.3\n", "ends early"},
        {"a version word of 100 characters", std::string(100, 'v') + "\n0\n" + matrix,
         "[ERROR] calib data version not match"},
        {"only another version", "v0.2", "[ERROR] calib data version not match"},
        {"nothing at all", "", "[ERROR] calib data version not match"},
        {"letters for numbers", "v0.3\n1\n" + matrix + "1 two 3 4\n", "ends early"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.text);
        // A new kit for each case, so no state carries over from an earlier load.
        rectifyKitUncalibrated kit;
        // The outputs are filled beforehand to show that a refusal leaves them as they were.
        Points pts1{{9, 9}}, pts2{{8, 8}};
        cv::Mat M = cv::Mat::ones(3, 3, CV_64F);
        twinbokeh_test::LogCapture log;
        EXPECT_EQ(0, kit.loadMatchedPairs(path.c_str(), pts1, pts2, M));
        EXPECT_TRUE(log.mentions("rect_debug", c.said));
        EXPECT_EQ(pts1, (Points{{9, 9}}));
        EXPECT_EQ(pts2, (Points{{8, 8}}));
        // The matrix stays untouched even when the file fails after a complete matrix, as in
        // "fewer pairs than counted", so nothing is written to the outputs until the whole file
        // has been read.
        EXPECT_EQ(cv::norm(M, cv::Mat::ones(3, 3, CV_64F), cv::NORM_INF), 0.0);
    }

    // A count of 0 (or below) loads the matrix and no pair.
    write("v0.3\n-2\n" + matrix);
    rectifyKitUncalibrated kit;
    Points pts1, pts2;
    cv::Mat M;
    // A negative count is not an error: the call returns 1, loads the identity matrix and adds no
    // pair.
    EXPECT_EQ(1, kit.loadMatchedPairs(path.c_str(), pts1, pts2, M));
    EXPECT_TRUE(pts1.empty());
    EXPECT_EQ(cv::norm(M, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 0.0);

    twinbokeh_test::LogCapture log;
    // A file that cannot be opened gives 0 and a log line.
    EXPECT_EQ(0, kit.loadMatchedPairs((path + ".missing").c_str(), pts1, pts2, M));
    EXPECT_TRUE(log.contains("rect_debug", "Cannot open file for read."));
}

TEST_F(KitCacheFile, AFailedWriteLeavesTheOldFile)
{
    // The fixture file is written first; the failing write below goes to another path and must not
    // touch it.
    write(kTwoPairs);
    rectifyKitUncalibrated kit;
    Points pts{{1, 1}};
    cv::Mat M = cv::Mat::eye(3, 3, CV_64F);
    twinbokeh_test::LogCapture log;
    // The folder does not exist, so the open fails.
    kit.cacheMatchedPairs((testing::TempDir() + "no/such/folder/cache.txt").c_str(), pts, pts, M);
    EXPECT_TRUE(log.contains("rect_debug", "Cannot open file for write."));
    std::ifstream in(path);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), kTwoPairs);
}

TEST(KitCacheRecord, RoundTripsAndRefusesRecordsWithoutData)
{
    auto record = std::make_unique<ZqCalibParas>();
    // The kit works on the record's storage; `record` is declared first, so it is destroyed after
    // `kit`.
    rectifyKitUncalibrated kit(record.get());
    Points pts1, pts2, read1, read2;
    cv::Mat M;
    {
        // An empty version string is reported as "calib data empty" rather than as a version
        // mismatch.
        record->version[0] = '\0';
        twinbokeh_test::LogCapture log;
        EXPECT_EQ(0, kit.loadMatchedPairs(record.get(), read1, read2, M));
        EXPECT_TRUE(log.contains("rect_debug", "[Rectification] calib data empty"));
    }
    {
        // A wrong version is refused even though the count says there are pairs.
        std::strcpy(record->version, "v0.2");
        record->count = 3;
        twinbokeh_test::LogCapture log;
        EXPECT_EQ(0, kit.loadMatchedPairs(record.get(), read1, read2, M));
        EXPECT_TRUE(log.contains("rect_debug", "[ERROR] calib data version not match"));
    }

    // More than the record holds: the first 1000 are kept.
    for (int k = 0; k < 1200; ++k) {
        pts1.emplace_back(float(k), float(k) + 0.5f);
        pts2.emplace_back(float(-k), 7.f);
    }
    cv::Mat E = (cv::Mat_<double>(3, 3) << 1, 2, 3, 4, 5, 6, 7, 8, 9);
    // Caching stamps version v0.3 and cuts the count to 1000.
    kit.cacheMatchedPairs(record.get(), pts1, pts2, E);
    EXPECT_STREQ(record->version, "v0.3");
    EXPECT_EQ(record->count, 1000);
    ASSERT_EQ(1, kit.loadMatchedPairs(record.get(), read1, read2, M));
    ASSERT_EQ(read1.size(), 1000u);
    // Index 999 matches the input's index 999, so the first 1000 pairs are kept, not the last.
    EXPECT_EQ(read1[999], pts1[999]);
    EXPECT_EQ(read2[999], pts2[999]);
    EXPECT_EQ(cv::norm(M, E, cv::NORM_INF), 0.0);

    // A count out of range, as a damaged record could hold.
    record->count = 5000;
    // Cleared because loading appends.
    read1.clear();
    read2.clear();
    ASSERT_EQ(1, kit.loadMatchedPairs(record.get(), read1, read2, M));
    EXPECT_EQ(read1.size(), 1000u);
    // A zero count in the record form returns 0, whereas a file with a count of 0 or below returns
    // 1.
    record->count = 0;
    EXPECT_EQ(0, kit.loadMatchedPairs(record.get(), read1, read2, M));
}

TEST(KitHelpers, NormalisesPointsThroughTheCameraMatrix)
{
    rectifyKitUncalibrated kit;
    Points in{{320, 240}, {820, 240}, {10.5f, -3}}, out{{1, 1}};
    cv::Mat identity = cv::Mat::eye(3, 3, CV_64F);
    // `out` starts with one point and ends with three, so it is replaced rather than appended to.
    kit.normalizePoints(identity, in, out);
    EXPECT_EQ(out, in);
    cv::Mat K = (cv::Mat_<double>(3, 3) << 500, 0, 320, 0, 500, 240, 0, 0, 1);
    // With this K, (320, 240) goes to (0, 0) and (820, 240) to ((820 - 320) / 500, 0) = (1, 0).
    kit.normalizePoints(K, in, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_LT(cv::norm(out[0]), 1e-6);
    EXPECT_NEAR(out[1].x, 1.f, 1e-6);
    Points back;
    // unNormalizePoints undoes the mapping to within 1e-3 pixel.
    kit.unNormalizePoints(K, out, back);
    for (size_t k = 0; k < in.size(); ++k)
        EXPECT_LT(cv::norm(back[k] - in[k]), 1e-3);
}

TEST(KitHelpers, CrossProductMatrixAndBack)
{
    rectifyKitUncalibrated kit;
    cv::Mat v = (cv::Mat_<float>(3, 1) << 1.5f, -2, 0.25f), M, back;
    // The cross-product matrix keeps the float type of the vector.
    kit.vec2crossmat(v, M);
    ASSERT_EQ(M.type(), CV_32F);
    const cv::Mat w = (cv::Mat_<float>(3, 1) << 0.5f, 4, -1);
    // The test that defines the matrix: multiplying it by any w equals v × w.
    EXPECT_LT(cv::norm(cv::Mat(M * w), cv::Mat(v.cross(w)), cv::NORM_INF), 1e-6);
    kit.crossmat2vec(M, back);
    // Reading the vector back from the matrix gives the exact values.
    EXPECT_EQ(cv::norm(back, v, cv::NORM_INF), 0.0);
}

}  // namespace
