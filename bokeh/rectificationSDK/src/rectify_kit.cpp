// Compact rectification of a calibrated pair: both cameras are turned to a
// common rotation whose x axis is the baseline (pointed so that its x
// component is never negative) and given the mean of the two camera matrices
// without skew. Every product and inverse is taken in single precision.
#include "rectify_kit.h"

#include "entry_point_guard.h"

#include <cmath>
#include <iostream>

namespace {

// m as a single-precision matrix of rows x cols; anything else is refused.
cv::Mat float_matrix(const cv::Mat& m, int rows, int cols, const char* name)
{
    if (m.rows != rows || m.cols != cols || m.channels() != 1)
        CV_Error_(cv::Error::StsBadSize, ("rectifyKit: %s must be a %dx%d matrix", name, rows, cols));
    cv::Mat f;
    m.convertTo(f, CV_32F);
    return f;
}

// [R|t] in single precision; empty when either part has the wrong shape, so
// that rectifying refuses it.
cv::Mat extrinsic_of(const cv::Mat& R, const cv::Mat& t)
{
    if (R.rows != 3 || R.cols != 3 || t.rows != 3 || t.cols != 1 || R.channels() != 1 || t.channels() != 1)
        return cv::Mat();
    cv::Mat Rf, tf, RT;
    R.convertTo(Rf, CV_32F);
    t.convertTo(tf, CV_32F);
    cv::hconcat(Rf, tf, RT);
    return RT;
}

cv::Mat left_block(const cv::Mat& P)
{
    return P(cv::Rect(0, 0, 3, 3));
}

cv::Mat optical_centre(const cv::Mat& P)
{
    return -left_block(P).inv(cv::DECOMP_LU) * P.col(3);
}

cv::Mat unit_row(const cv::Mat& v)
{
    const float norm = std::sqrt(static_cast<float>(v.dot(v)));
    return (v / norm).t();
}

}  // namespace

rectifyKit::rectifyKit()
    : K1(3, 3, CV_32F), R1(3, 3, CV_32F), t1(3, 1, CV_32F), K2(3, 3, CV_32F), R2(3, 3, CV_32F), t2(3, 1, CV_32F),
      H1(3, 3, CV_32F), H2(3, 3, CV_32F)
{
}

rectifyKit::rectifyKit(const cv::Mat& k1, const cv::Mat& r1, const cv::Mat& T1, const cv::Mat& k2,
                       const cv::Mat& r2, const cv::Mat& T2)
    : K1(k1), R1(r1), t1(T1), K2(k2), R2(r2), t2(T2), RT1(extrinsic_of(r1, T1)), RT2(extrinsic_of(r2, T2)),
      H1(3, 3, CV_32F), H2(3, 3, CV_32F)
{
}

rectifyKit::rectifyKit(const cv::Mat& k1, const cv::Mat& rt1, const cv::Mat& k2, const cv::Mat& rt2)
    : K1(k1), K2(k2), RT1(rt1), RT2(rt2), H1(3, 3, CV_32F), H2(3, 3, CV_32F)
{
}

void rectifyKit::calibrated_rectify()
{
    const cv::Mat k1 = float_matrix(K1, 3, 3, "K1"), k2 = float_matrix(K2, 3, 3, "K2");
    const cv::Mat rt1 = float_matrix(RT1, 3, 4, "RT1"), rt2 = float_matrix(RT2, 3, 4, "RT2");
    R1 = left_block(rt1).clone();
    R2 = left_block(rt2).clone();
    std::cout << "_E1:" << rt1 << std::endl;
    std::cout << "_E2:" << rt2 << std::endl;

    const cv::Mat Po1 = k1 * rt1, Po2 = k2 * rt2;
    const cv::Mat c1 = optical_centre(Po1), c2 = optical_centre(Po2);
    const cv::Mat e1 = c1.at<float>(0) <= c2.at<float>(0) ? cv::Mat(c2 - c1) : cv::Mat(c1 - c2);
    const cv::Mat z = R1.row(2).t();
    const cv::Mat e2 = z.cross(e1);
    const cv::Mat e3 = e1.cross(e2);
    cv::Mat R;
    cv::vconcat(std::vector<cv::Mat>{unit_row(e1), unit_row(e2), unit_row(e3)}, R);

    cv::Mat A = (k1 + k2) / 2;
    A.at<float>(0, 1) = 0;
    cv::Mat Pn1, Pn2;
    cv::hconcat(R, -R * c1, Pn1);
    cv::hconcat(R, -R * c2, Pn2);
    Pn1 = A * Pn1;
    Pn2 = A * Pn2;
    H1 = left_block(Pn1) * left_block(Po1).inv(cv::DECOMP_LU);
    H2 = left_block(Pn2) * left_block(Po2).inv(cv::DECOMP_LU);
    // A singular camera or rotation, or two cameras at one place, leave no
    // baseline to rectify along.
    if (!all_finite({H1, H2})) {
        log_refusal("rectifyKit", "the homographies are not finite");
        CV_Error(cv::Error::StsBadArg, "rectifyKit: the matrices give no finite homography");
    }
}
