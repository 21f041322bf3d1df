// The layer's matrix helpers: row-major 4 x 4 floats in the row-vector
// convention of Direct3D (a point is a row, translation the last row).
#pragma once

namespace hw3d {

// out = transpose of m; the 4 x 3 form keeps the transpose's first three
// rows (12 floats), as shader constants take matrices.
void transposeMatrix4x4(float* out, const float* m);
void transposeMatrix4x3(float* out, const float* m);
void copyMatrix4x4(float* out, const float* m);
// out = b × a (out may be a or b).
void multiplyMatrix4x4(const float* a, float* out, const float* b);
// out = b × a for affine matrices: the upper 3 x 3 product, the last row b's
// translation through a plus a's translation, last column (0, 0, 0, 1).
void multiplyAffine4x3(const float* a, float* out, const float* b);
// Gauss–Jordan elimination with partial pivoting; a pivot below 0.00001 in
// magnitude makes out the identity and answers false.
bool invertMatrix4x4(const float* m, float* out);
// The rotation of the quaternion (x, y, z, w), last row and column 0 0 0 1.
void quaternionToMatrix(float* out, const float* q);
// Rows 0 to 2 the rotation's rows scaled by scale x, y, z; row 3 (t, 1).
void composeScaleRotationTranslation(float* out, const float* scale3, const float* rotation, const float* translation3);
// False, v unchanged, when its length is within 0.00001; else unit length.
bool normalizeVector3(float* v);

}  // namespace hw3d
