/*
 * Builds and combines 4x4 matrices for row vectors: a point is multiplied from the left and the
 * translation sits in elements 12 to 14, so in a x b the effect of a comes first. The projection
 * builders and the inverse test for degenerate input before they write, which keeps the output
 * intact on failure. Products, transposes and inverses are worked out from local storage, so the
 * output may overlap an input. The view matrix is put together from the cross, dot and unit vector
 * helpers below.
 */
#include "engine/graphics/device/matrix_math.h"

#include <cmath>
#include <cstring>

#include "engine/graphics/device/graphics_state.h"

namespace {

constexpr float kRangeEpsilon = 0.0001f;
constexpr float kDeterminantEpsilon = 1e-7f;

// Row-major: element (3, 0) is m[12], the x translation. Widening to double here makes the sums in
// MultiplyMatrices run in double.
double At(const Matrix4* m, int row, int column) {
    return m->m[4 * row + column];
}

// Height over width of the screen, for callers that pass a negative aspect.
float ScreenAspect() {
    int width = 0, height = 0;
    QueryScreenSize(&width, &height);
    // A 640x480 screen gives 0.75.
    return static_cast<float>(static_cast<double>(height) / width);
}

// The 3x3 determinant of m without row skipRow and column skipColumn.
double Minor(const double m[4][4], int skipRow, int skipColumn) {
    double sub[3][3];
    for (int r = 0, sr = 0; r < 4; ++r) {
        if (r == skipRow) continue;
        for (int c = 0, sc = 0; c < 4; ++c) {
            if (c == skipColumn) continue;
            sub[sr][sc++] = m[r][c];
        }
        // Advances for kept rows alone, so skipping row 1 packs rows 0, 2 and 3 into sub rows 0, 1
        // and 2.
        ++sr;
    }
    return sub[0][0] * (sub[1][1] * sub[2][2] - sub[1][2] * sub[2][1]) -
           sub[0][1] * (sub[1][0] * sub[2][2] - sub[1][2] * sub[2][0]) +
           sub[0][2] * (sub[1][0] * sub[2][1] - sub[1][1] * sub[2][0]);
}

// v x m with the translation row weighted by w (1 for points, 0 for directions).
Vector3 TransformRow(Vector3 v, const Matrix4* m, double w) {
    // The fourth column is not read and there is no division by w, so a projection matrix applied
    // this way gives undivided x, y and z.
    double out[3];
    for (int c = 0; c < 3; ++c) {
        out[c] = static_cast<double>(v.x) * m->m[c] + static_cast<double>(v.y) * m->m[4 + c] +
                 static_cast<double>(v.z) * m->m[8 + c] + w * m->m[12 + c];
    }
    return {static_cast<float>(out[0]), static_cast<float>(out[1]), static_cast<float>(out[2])};
}

// Computes a x b; the order sets the sign: (0, 1, 0) with (0, 0, 1) gives (1, 0, 0), while
// swapping them gives (-1, 0, 0).
Vector3 Cross(const Vector3& a, const Vector3& b) {
    return {static_cast<float>(static_cast<double>(a.y) * b.z - static_cast<double>(a.z) * b.y),
            static_cast<float>(static_cast<double>(a.z) * b.x - static_cast<double>(a.x) * b.z),
            static_cast<float>(static_cast<double>(a.x) * b.y - static_cast<double>(a.y) * b.x)};
}

}  // namespace

int MakeIdentityMatrix(Matrix4* out) {
    std::memset(out, 0, sizeof *out);
    out->m[0] = out->m[5] = out->m[10] = out->m[15] = 1.0f;
    return 0;
}

int MultiplyMatrices(Matrix4* out, const Matrix4* a, const Matrix4* b) {
    if (out == nullptr) return 0;
    // Collected apart from out, because writing straight into it would spoil elements still to be
    // read when out is a or b.
    Matrix4 product;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            double sum = At(a, r, 0) * At(b, 0, c) + At(a, r, 1) * At(b, 1, c) + At(a, r, 2) * At(b, 2, c) +
                         At(a, r, 3) * At(b, 3, c);
            product.m[4 * r + c] = static_cast<float>(sum);
        }
    }
    *out = product;
    return 0;
}

int MakePerspectiveMatrix(Matrix4* out, float fov, float nearZ, float farZ, float aspect) {
    if (aspect < 0.0f) aspect = ScreenAspect();
    float sine = static_cast<float>(std::sin(fov / 2.0));
    float cosine = static_cast<float>(std::cos(fov / 2.0));
    // The difference is taken as an absolute value, so a far plane nearer than the near plane
    // still passes.
    if (std::fabs(static_cast<float>(static_cast<double>(farZ) - nearZ)) < kRangeEpsilon) return -1;
    if (std::fabs(sine) < kRangeEpsilon) return -1;

    float cotangent = static_cast<float>(static_cast<double>(cosine) / sine);
    std::memset(out, 0, sizeof *out);
    out->m[0] = static_cast<float>(static_cast<double>(aspect) * cotangent);
    out->m[5] = cotangent;
    // With near 1 and far 101, m[10] is 1.01 and m[14] is -1.01. At z = 1 the depth is 0; at z =
    // 101 it is 101, which becomes 1 once divided by w.
    out->m[10] = static_cast<float>(farZ / (static_cast<double>(farZ) - nearZ));
    // Copies the view z into w, which makes the later division shrink distant things.
    out->m[11] = 1.0f;
    out->m[14] = static_cast<float>(-static_cast<double>(out->m[10]) * nearZ);
    return 0;
}

int MakeOrthoMatrix(Matrix4* out, float size, float nearZ, float farZ, float aspect) {
    if (aspect < 0.0f) aspect = ScreenAspect();
    if (std::fabs(static_cast<float>(static_cast<double>(nearZ) - farZ)) < kRangeEpsilon) return -1;

    std::memset(out, 0, sizeof *out);
    // For size 480 and aspect 0.75 this is 1.5 / 480, the same as 2 / 640, so a width of 640 fills
    // the range -1 to 1.
    out->m[0] = static_cast<float>(2.0 * aspect / size);
    out->m[5] = static_cast<float>(2.0 / size);
    out->m[10] = static_cast<float>(1.0 / (static_cast<double>(farZ) - nearZ));
    out->m[14] = static_cast<float>(nearZ / (static_cast<double>(nearZ) - farZ));
    out->m[15] = 1.0f;
    return 0;
}

int TransposeMatrix(Matrix4* out, const Matrix4* in) {
    Matrix4 transposed;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) transposed.m[4 * r + c] = in->m[4 * c + r];
    *out = transposed;
    return 0;
}

int InvertMatrix(Matrix4* out, const Matrix4* in) {
    double m[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] = in->m[4 * r + c];

    double cofactors[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) cofactors[r][c] = ((r + c) % 2 ? -1.0 : 1.0) * Minor(m, r, c);

    // Expands along row 0, reusing the cofactors already computed for the inverse.
    float determinant = static_cast<float>(m[0][0] * cofactors[0][0] + m[0][1] * cofactors[0][1] +
                                           m[0][2] * cofactors[0][2] + m[0][3] * cofactors[0][3]);
    // The limit is absolute, not relative to the matrix's scale: a uniform scale of 0.004 has
    // determinant 6.4e-8 and counts as singular.
    if (determinant > -kDeterminantEpsilon && determinant < kDeterminantEpsilon) return -1;

    // The inverse is the adjugate (the transposed cofactors) over the determinant.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out->m[4 * r + c] = static_cast<float>(cofactors[c][r] / determinant);
    return 0;
}

int MakeViewportMatrix(Matrix4* out, float centreX, float centreY, float width, float height) {
    std::memset(out, 0, sizeof *out);
    out->m[0] = static_cast<float>(width / 2.0);
    // Negative because screen y grows downwards: with height 480 and centre y 240, y = 1 lands on
    // 0 and y = -1 on 480.
    out->m[5] = static_cast<float>(-height / 2.0);
    out->m[10] = 1.0f;
    out->m[15] = 1.0f;
    out->m[12] = centreX;
    out->m[13] = centreY;
    return 0;
}

int NormalizeVector(Vector3* out, const Vector3* in) {
    *out = MakeUnitVector(in->x, in->y, in->z);
    return 0;
}

float DotVectors(const Vector3* a, const Vector3* b) {
    return static_cast<float>(static_cast<double>(a->x) * b->x + static_cast<double>(a->y) * b->y +
                              static_cast<double>(a->z) * b->z);
}

int ApplyMatrixToPoint(Vector3* out, const Vector3* in, const Matrix4* m) {
    *out = TransformVector(*in, m);
    return 0;
}

// The vector must not have zero length, since the components are divided by it. (3, 0, 4) has
// length 5 and gives (0.6, 0, 0.8).
Vector3 MakeUnitVector(float x, float y, float z) {
    float squares = static_cast<float>(static_cast<double>(x) * x + static_cast<double>(y) * y +
                                       static_cast<double>(z) * z);
    double length = std::sqrt(static_cast<double>(squares));
    return {static_cast<float>(x / length), static_cast<float>(y / length), static_cast<float>(z / length)};
}

int MakeLookAtMatrix(Matrix4* out, const Vector3* eye, const Vector3* target, const Vector3* up) {
    Vector3 direction = {target->x - eye->x, target->y - eye->y, target->z - eye->z};
    // up must not be parallel to the viewing direction, or this product is zero and cannot be
    // normalised. The y axis is then derived from x and the direction, so up need not be exactly
    // perpendicular.
    Vector3 xAxis = Cross(*up, direction);
    Vector3 yAxis = Cross(direction, xAxis);
    NormalizeVector(&xAxis, &xAxis);
    NormalizeVector(&yAxis, &yAxis);
    Vector3 zAxis;
    NormalizeVector(&zAxis, &direction);

    const Vector3* axes[3] = {&xAxis, &yAxis, &zAxis};
    // Axes go into columns, so multiplying a point by the matrix takes its dot product with each
    // axis. The last row moves the eye to the origin: an eye at z = -5 looking along +z gives
    // m[14] = 5.
    for (int column = 0; column < 3; ++column) {
        out->m[column] = axes[column]->x;
        out->m[4 + column] = axes[column]->y;
        out->m[8 + column] = axes[column]->z;
        out->m[12 + column] = -DotVectors(axes[column], eye);
    }
    out->m[3] = out->m[7] = out->m[11] = 0.0f;
    out->m[15] = 1.0f;
    return 0;
}

Vector3 TransformVector(Vector3 v, const Matrix4* m) {
    return TransformRow(v, m, 1.0);
}

Vector3 TransformVectorNoMove(Vector3 v, const Matrix4* m) {
    return TransformRow(v, m, 0.0);
}
