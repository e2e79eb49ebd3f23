#pragma once

#include <array>

namespace fotoshuttle {

// 3 x 3 matrices of colour: from one set of primaries to another, through XYZ.
using ColourMatrix = std::array<std::array<double, 3>, 3>;

inline ColourMatrix Multiply(const ColourMatrix& a, const ColourMatrix& b) {
    ColourMatrix product{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                product[i][j] += a[i][k] * b[k][j];
            }
        }
    }
    return product;
}

inline ColourMatrix Inverse(const ColourMatrix& m) {
    const double a = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double b = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double determinant = m[0][0] * a + m[0][1] * b + m[0][2] * c;
    ColourMatrix inverse{};
    inverse[0] = {a, m[0][2] * m[2][1] - m[0][1] * m[2][2], m[0][1] * m[1][2] - m[0][2] * m[1][1]};
    inverse[1] = {b, m[0][0] * m[2][2] - m[0][2] * m[2][0], m[0][2] * m[1][0] - m[0][0] * m[1][2]};
    inverse[2] = {c, m[0][1] * m[2][0] - m[0][0] * m[2][1], m[0][0] * m[1][1] - m[0][1] * m[1][0]};
    for (auto& row : inverse) {
        for (double& value : row) {
            value /= determinant;
        }
    }
    return inverse;
}

}  // namespace fotoshuttle
