// The rectifying homographies of a fundamental matrix, after the
// decomposition H = Hs * Hr * Hp of Loop and Zhang: a projective part that
// distorts the images least, a similarity that sends the epipoles to
// infinity along x, and a shearing that keeps the middle lines
// perpendicular, with a uniform scale, shifts to non-negative coordinates
// and a vertical scale correction of the second image.
#include "rectify_kit_uncalibrated.h"

#include "rectify_kit_shearing.h"

#include <algorithm>
#include <cmath>

namespace {

cv::Vec3d normalised(const cv::Vec3d& v)
{
    return v / v[2];
}

double quadratic(const cv::Matx33d& M, const cv::Vec3d& z)
{
    return z.dot(M * z);
}

cv::Matx33d projective_part(const cv::Vec3d& w)
{
    return cv::Matx33d(1, 0, 0, 0, 1, 0, w[0], w[1], 1);
}

cv::Matx33d translation(double tx, double ty)
{
    return cv::Matx33d(1, 0, tx, 0, 1, ty, 0, 0, 1);
}

}  // namespace

MiddleLines middle_lines(const cv::Matx33d& M, double W, double H)
{
    const cv::Vec3d a = normalised(M * cv::Vec3d((W - 1) / 2, 0, 1));
    const cv::Vec3d b = normalised(M * cv::Vec3d(W - 1, (H - 1) / 2, 1));
    const cv::Vec3d c = normalised(M * cv::Vec3d((W - 1) / 2, H - 1, 1));
    const cv::Vec3d d = normalised(M * cv::Vec3d(0, (H - 1) / 2, 1));
    return {b - d, c - a};
}

cv::Matx33d shearing_of(const MiddleLines& lines, double W, double H)
{
    const cv::Vec3d &x = lines.x, &y = lines.y;
    double sa = (W * W * y[1] * y[1] + H * H * x[1] * x[1]) / (H * W * (x[1] * y[0] - x[0] * y[1]));
    double sb = (W * W * y[0] * y[1] + H * H * x[0] * x[1]) / (H * W * (x[0] * y[1] - x[1] * y[0]));
    if (sa < 0) {
        sa = -sa;
        sb = -sb;
    }
    return cv::Matx33d(sa, sb, 0, 0, 1, 0, 0, 0, 1);
}

void rectifyKitUncalibrated::getHp()
{
    projective1 = cv::Mat::zeros(3, 3, CV_64F);
    projective2 = cv::Mat::zeros(3, 3, CV_64F);
    getEpipole(fundamentalMat, epipole1, epipole2);

    const double W = imageWidth, H = imageHeight;
    const cv::Matx33d A = (W * H / 12) * cv::Matx33d(W * W - 1, 0, 0, 0, H * H - 1, 0, 0, 0, 0);
    const cv::Matx33d B = 0.25 * cv::Matx33d((W - 1) * (W - 1), (W - 1) * (H - 1), 2 * (W - 1),
                                             (W - 1) * (H - 1), (H - 1) * (H - 1), 2 * (H - 1),
                                             2 * (W - 1), 2 * (H - 1), 4);
    cv::Mat crossMat;
    vec2crossmat(epipole1, crossMat);
    const cv::Matx33d ex = matx33d(crossMat), F = matx33d(fundamentalMat);
    const cv::Matx33d A1 = ex.t() * A * ex, B1 = ex.t() * B * ex, A2 = F.t() * A * F, B2 = F.t() * B * F;

    // A fixed grid over [-100, 100]; the first of equal minima wins.
    double best = 100000000.0, bestLambda = 0;
    for (double lambda = -100; lambda <= 100; lambda += 0.1) {
        const cv::Vec3d z(lambda, 1, 0);
        const double distortion = quadratic(A1, z) / quadratic(B1, z) + quadratic(A2, z) / quadratic(B2, z);
        if (distortion < best) {
            best = distortion;
            bestLambda = lambda;
        }
    }
    const cv::Vec3d z(bestLambda, 1, 0);
    cv::Mat(projective_part(normalised(ex * z))).copyTo(projective1);
    cv::Mat(projective_part(normalised(F * z))).copyTo(projective2);
}

void rectifyKitUncalibrated::getHr()
{
    const cv::Matx33d F = matx33d(fundamentalMat), P1 = matx33d(projective1), P2 = matx33d(projective2);
    const double a1 = P1(2, 0), b1 = P1(2, 1), a2 = P2(2, 0), b2 = P2(2, 1);
    const double W = imageWidth, H = imageHeight;
    const double F02 = F(0, 2), F12 = F(1, 2), F20 = F(2, 0), F21 = F(2, 1), F22 = F(2, 2);

    // The offsets that would bring each corner of either image to row 0.
    std::vector<double> offsets = {
        -F22,
        -(F22 + W * F20) / (W * a1 + 1),
        -(F22 + H * F21) / (H * b1 + 1),
        -(F22 + W * F20 + H * F21) / (W * a1 + H * b1 + 1),
        0,
        -W * (F22 * a2 - F02) / (W * a2 + 1),
        -H * (F22 * b2 - F12) / (H * b2 + 1),
        -(W * (F22 * a2 - F02) + H * (F22 * b2 - F12)) / (W * a2 + H * b2 + 1),
    };
    std::sort(offsets.begin(), offsets.end());
    const double k1 = F21 - b1 * F22 + a1 * F22 - F20;
    const double v = k1 < 0 ? offsets.front() : offsets.back();

    const cv::Matx33d Hr1(F21 - b1 * F22, a1 * F22 - F20, 0, F20 - a1 * F22, F21 - b1 * F22, F22 + v, 0, 0, k1);
    const double k2 = b2 * F22 - F12 + F02 - a2 * F22;
    const cv::Matx33d Hr2(b2 * F22 - F12, F02 - a2 * F22, 0, a2 * F22 - F02, b2 * F22 - F12, v, 0, 0, k2);
    cv::Mat(Hr1 * (1 / k1)).copyTo(similarity1);
    cv::Mat(Hr2 * (1 / k2)).copyTo(similarity2);
}

void rectifyKitUncalibrated::getHs()
{
    const double W = imageWidth, H = imageHeight;
    const cv::Matx33d F = matx33d(fundamentalMat);
    const cv::Matx33d M1 = matx33d(similarity1) * matx33d(projective1);
    const cv::Matx33d M2 = matx33d(similarity2) * matx33d(projective2);

    // Shearing with a uniform scale that keeps the image's area, and the
    // shift that brings its leftmost and topmost corner to 0.
    auto shear = [&](const cv::Matx33d& M, double* tx, double* ty) {
        const MiddleLines lines = middle_lines(M, W, H);
        const cv::Matx33d S = shearing_of(lines, W, H);
        const cv::Vec3d x = S * lines.x, y = S * lines.y;
        const double k = W * H / std::sqrt(x.dot(x) * y.dot(y));
        const cv::Matx33d Hs = cv::Matx33d(k, 0, 0, 0, k, 0, 0, 0, 1) * S;
        *tx = *ty = -INFINITY;
        for (const cv::Vec3d& corner : {cv::Vec3d(1, 1, 1), cv::Vec3d(W, 1, 1), cv::Vec3d(W, H, 1), cv::Vec3d(1, H, 1)}) {
            const cv::Vec3d p = Hs * M * corner;
            *tx = std::max(*tx, -p[0]);
            *ty = std::max(*ty, -p[1]);
        }
        return Hs;
    };
    double tx1, ty1, tx2, ty2;
    const cv::Matx33d Hs1 = shear(M1, &tx1, &ty1), Hs2 = shear(M2, &tx2, &ty2);
    const double ty = std::max(ty1, ty2);
    const cv::Matx33d S1 = translation(tx1, ty) * Hs1;
    cv::Matx33d S2 = translation(tx2, ty) * Hs2;

    // The second image's vertical scale follows from the rectified pair's
    // fundamental matrix.
    const cv::Matx33d H1 = S1 * M1, H2 = S2 * M2;
    const cv::Matx33d Fr = H2.t().inv(cv::DECOMP_LU) * F * H1.inv(cv::DECOMP_LU);
    const cv::Vec3d la = Fr * cv::Vec3d((W - 1) / 2, 0, 1), lb = Fr * cv::Vec3d(W - 1, (H - 1) / 2, 1);
    const double m = -((H - 1) / 2) / ((lb[2] - la[2]) / lb[1]);
    S2 = S2 * cv::Matx33d(m, 0, 0, 0, m, 0, 0, 0, 1);
    cv::Mat(S1).copyTo(shearing1);
    cv::Mat(S2).copyTo(shearing2);
}
