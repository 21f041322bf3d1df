/*
 * Vector, matrix, quaternion and plane arithmetic for 3D transforms, in single precision except
 * where cofactors and point sums use double. Vectors are rows multiplied from the left, so in a
 * product a * b the transform a acts first, and translation sits in the fourth row. Larger
 * operations are composed of smaller ones: axis rotations pass through a quaternion, and the
 * spline set-up through inverse, logarithm and exponential. Results go through `out`, which the
 * matrix builders also return so that calls can nest. Nothing is kept between calls.
 */
#include "platform/d3d9_base/d3dx_math.h"

#include <cmath>
#include <cstring>

namespace platform {

float D3DXVec3Dot(const D3DXVECTOR3* a, const D3DXVECTOR3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

float D3DXVec3LengthSq(const D3DXVECTOR3* v) { return D3DXVec3Dot(v, v); }

float D3DXVec3Length(const D3DXVECTOR3* v) { return std::sqrt(D3DXVec3LengthSq(v)); }

D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
    // Built in a local first, so out may be the same vector as a or b; the look-at and plane code
    // rely on the sign, where x cross y gives +z.
    const D3DXVECTOR3 r{a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
    *out = r;
    return out;
}

D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v) {
    const float len = D3DXVec3Length(v);
    // A zero vector stays zero instead of becoming NaN through 0 / 0. Only an exact zero length is
    // caught.
    if (len == 0.0f) {
        *out = D3DXVECTOR3{0.0f, 0.0f, 0.0f};
        return out;
    }
    *out = D3DXVECTOR3{v->x / len, v->y / len, v->z / len};
    return out;
}

// t is not clamped: 0 gives a, and values outside 0 to 1 extrapolate along the same line.
D3DXVECTOR3* D3DXVec3Lerp(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b, float t) {
    *out = D3DXVECTOR3{a->x + t * (b->x - a->x), a->y + t * (b->y - a->y), a->z + t * (b->z - a->z)};
    return out;
}

D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m) {
    // Each component is the row vector times one column of m. All four are computed before out is
    // written, so out may be v.
    const D3DXVECTOR4 r{
        v->x * m->_11 + v->y * m->_21 + v->z * m->_31 + v->w * m->_41,
        v->x * m->_12 + v->y * m->_22 + v->z * m->_32 + v->w * m->_42,
        v->x * m->_13 + v->y * m->_23 + v->z * m->_33 + v->w * m->_43,
        v->x * m->_14 + v->y * m->_24 + v->z * m->_34 + v->w * m->_44,
    };
    *out = r;
    return out;
}

D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
    // w = 1 lets the fourth row, the translation, take part. The result is left undivided, so w is
    // still available to the caller.
    const D3DXVECTOR4 p{v->x, v->y, v->z, 1.0f};
    return D3DXVec4Transform(out, &p, m);
}

// Divides by the transformed w, which brings a point back from a projection to ordinary
// coordinates. With an affine matrix w stays 1 and the division changes nothing.
D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
    D3DXVECTOR4 r;
    D3DXVec3Transform(&r, v, m);
    *out = D3DXVECTOR3{r.x / r.w, r.y / r.w, r.z / r.w};
    return out;
}

// Leaves out the fourth row, so directions turn and scale but are not moved. The length is not
// restored, and under uneven scaling a surface normal stays perpendicular only if m is the inverse
// transpose of the matrix used for the points.
D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
    const D3DXVECTOR3 r{
        v->x * m->_11 + v->y * m->_21 + v->z * m->_31,
        v->x * m->_12 + v->y * m->_22 + v->z * m->_32,
        v->x * m->_13 + v->y * m->_23 + v->z * m->_33,
    };
    *out = r;
    return out;
}

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out) {
    std::memset(out->f, 0, sizeof out->f);
    out->_11 = out->_22 = out->_33 = out->_44 = 1.0f;
    return out;
}

// The comparison is exact, with no tolerance: an element that is off by one rounding step makes
// the answer false, while -0.0 counts as 0.
bool D3DXMatrixIsIdentity(const D3DXMATRIX* m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (m->m[r][c] != (r == c ? 1.0f : 0.0f)) return false;
    return true;
}

D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
    // The product is gathered in a local so that out may be a or b; D3DXMatrixTransformation
    // multiplies into its own left operand at each step.
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] +
                        a->m[i][3] * b->m[3][j];
    *out = r;
    return out;
}

D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m) {
    // The local copy allows transposing in place; writing straight to out would overwrite elements
    // still to be read.
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = m->m[j][i];
    *out = r;
    return out;
}

namespace {

// The sixteen cofactors of m, transposed into the adjugate; returns the
// determinant. Double precision keeps nearly singular matrices usable.
double Adjugate(const D3DXMATRIX* m, double adj[16]) {
    const float* a = m->f;
    // s0 to s5 are the 2x2 determinants taken from a[0] to a[7]. One factor is widened before each
    // multiplication, so the product itself is already in double.
    const double s0 = double(a[0]) * a[5] - double(a[4]) * a[1];
    const double s1 = double(a[0]) * a[6] - double(a[4]) * a[2];
    const double s2 = double(a[0]) * a[7] - double(a[4]) * a[3];
    const double s3 = double(a[1]) * a[6] - double(a[5]) * a[2];
    const double s4 = double(a[1]) * a[7] - double(a[5]) * a[3];
    const double s5 = double(a[2]) * a[7] - double(a[6]) * a[3];
    // c0 to c5 are the matching determinants from a[8] to a[15]. Every cofactor below combines
    // three of these twelve values, which saves expanding sixteen 3x3 determinants separately.
    const double c5 = double(a[10]) * a[15] - double(a[14]) * a[11];
    const double c4 = double(a[9]) * a[15] - double(a[13]) * a[11];
    const double c3 = double(a[9]) * a[14] - double(a[13]) * a[10];
    const double c2 = double(a[8]) * a[15] - double(a[12]) * a[11];
    const double c1 = double(a[8]) * a[14] - double(a[12]) * a[10];
    const double c0 = double(a[8]) * a[13] - double(a[12]) * a[9];
    // The entries are already in transposed order, so the inverse is adj[i] / determinant with the
    // same index on both sides.
    adj[0] = a[5] * c5 - a[6] * c4 + a[7] * c3;
    adj[1] = -a[1] * c5 + a[2] * c4 - a[3] * c3;
    adj[2] = a[13] * s5 - a[14] * s4 + a[15] * s3;
    adj[3] = -a[9] * s5 + a[10] * s4 - a[11] * s3;
    adj[4] = -a[4] * c5 + a[6] * c2 - a[7] * c1;
    adj[5] = a[0] * c5 - a[2] * c2 + a[3] * c1;
    adj[6] = -a[12] * s5 + a[14] * s2 - a[15] * s1;
    adj[7] = a[8] * s5 - a[10] * s2 + a[11] * s1;
    adj[8] = a[4] * c4 - a[5] * c2 + a[7] * c0;
    adj[9] = -a[0] * c4 + a[1] * c2 - a[3] * c0;
    adj[10] = a[12] * s4 - a[13] * s2 + a[15] * s0;
    adj[11] = -a[8] * s4 + a[9] * s2 - a[11] * s0;
    adj[12] = -a[4] * c3 + a[5] * c1 - a[6] * c0;
    adj[13] = a[0] * c3 - a[1] * c1 + a[2] * c0;
    adj[14] = -a[12] * s3 + a[13] * s1 - a[14] * s0;
    adj[15] = a[8] * s3 - a[9] * s1 + a[10] * s0;
    // Pairs each upper 2x2 determinant with the complementary lower one. For the identity only s0
    // and c5 are 1 and the rest are 0, so the sum is 1.
    return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

}  // namespace

float D3DXMatrixDeterminant(const D3DXMATRIX* m) {
    double adj[16];
    return static_cast<float>(Adjugate(m, adj));
}

// Divides the adjugate by the determinant. Scaling x, y and z by 2 gives determinant 8 and
// diagonal cofactors 4, 4, 4, 8, hence 0.5, 0.5, 0.5, 1. The cofactors are complete before out is
// written, so out may be m.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m) {
    double adj[16];
    const double det = Adjugate(m, adj);
    if (determinant != nullptr) *determinant = static_cast<float>(det);
    // The determinant has been reported by now even when this returns null, and out is left
    // untouched. A NaN or infinite determinant counts as not invertible.
    if (det == 0.0 || !std::isfinite(det)) return nullptr;
    const double inv = 1.0 / det;
    for (int i = 0; i < 16; ++i) out->f[i] = static_cast<float>(adj[i] * inv);
    return out;
}

D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z) {
    D3DXMatrixIdentity(out);
    // Translation belongs in the fourth row because points are row vectors with w = 1.
    out->_41 = x;
    out->_42 = y;
    out->_43 = z;
    return out;
}

D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float x, float y, float z) {
    D3DXMatrixIdentity(out);
    out->_11 = x;
    out->_22 = y;
    out->_33 = z;
    return out;
}

// The angle is in radians. At a quarter turn +y goes to +z, as row 2 becomes (0, 0, 1).
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* out, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    D3DXMatrixIdentity(out);
    out->_22 = c;
    out->_23 = s;
    out->_32 = -s;
    out->_33 = c;
    return out;
}

// At a quarter turn +z goes to +x, so the minus sign stands in the first row here, unlike in the X
// and Z rotations.
D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* out, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    D3DXMatrixIdentity(out);
    out->_11 = c;
    out->_13 = -s;
    out->_31 = s;
    out->_33 = c;
    return out;
}

// At a quarter turn +x goes to +y.
D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* out, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    D3DXMatrixIdentity(out);
    out->_11 = c;
    out->_12 = s;
    out->_21 = -s;
    out->_22 = c;
    return out;
}

// The axis need not have unit length, since the quaternion builder normalises it. A zero axis
// leaves x, y and z at 0, which gives the identity matrix whatever the angle.
D3DXMATRIX* D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, float angle) {
    D3DXQUATERNION q;
    D3DXQuaternionRotationAxis(&q, axis, angle);
    return D3DXMatrixRotationQuaternion(out, &q);
}

// The written-out product of rotation Z (roll), then X (pitch), then Y (yaw), in the order a row
// vector meets them. Swapping the order changes the result, so the terms must be derived again if
// it ever changes.
D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, float yaw, float pitch, float roll) {
    const float cy = std::cos(yaw), sy = std::sin(yaw);
    const float cp = std::cos(pitch), sp = std::sin(pitch);
    const float cr = std::cos(roll), sr = std::sin(roll);
    D3DXMatrixIdentity(out);
    out->_11 = cr * cy + sr * sp * sy;
    out->_12 = sr * cp;
    out->_13 = sr * sp * cy - cr * sy;
    out->_21 = cr * sp * sy - sr * cy;
    out->_22 = cr * cp;
    out->_23 = sr * sy + cr * sp * cy;
    out->_31 = cp * sy;
    out->_32 = -sp;
    out->_33 = cp * cy;
    return out;
}

// Expects a unit quaternion; another length mixes scaling and shear into the result. For (0, 0,
// 0.7071, 0.7071), _11 comes to 0 and _12 to 1, the same quarter turn about Z as
// D3DXMatrixRotationZ builds.
D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q) {
    const float x = q->x, y = q->y, z = q->z, w = q->w;
    D3DXMatrixIdentity(out);
    out->_11 = 1.0f - 2.0f * (y * y + z * z);
    out->_12 = 2.0f * (x * y + z * w);
    out->_13 = 2.0f * (x * z - y * w);
    out->_21 = 2.0f * (x * y - z * w);
    out->_22 = 1.0f - 2.0f * (x * x + z * z);
    out->_23 = 2.0f * (y * z + x * w);
    out->_31 = 2.0f * (x * z + y * w);
    out->_32 = 2.0f * (y * z - x * w);
    out->_33 = 1.0f - 2.0f * (x * x + y * y);
    return out;
}

D3DXMATRIX* D3DXMatrixTransformation(D3DXMATRIX* out, const D3DXVECTOR3* scaling_centre,
                                     const D3DXQUATERNION* scaling_rotation, const D3DXVECTOR3* scaling,
                                     const D3DXVECTOR3* rotation_centre, const D3DXQUATERNION* rotation,
                                     const D3DXVECTOR3* translation) {
    // r collects the product from left to right, so the steps act on a point in the order written.
    // step is scratch that is refilled for each factor and consumed at once by the multiplication.
    D3DXMATRIX r, step;
    D3DXMatrixIdentity(&r);
    const D3DXVECTOR3 zero{0.0f, 0.0f, 0.0f};
    const D3DXVECTOR3 sc = scaling_centre ? *scaling_centre : zero;
    // Without scaling, its centre and rotation have no effect and are skipped too.
    if (scaling != nullptr) {
        D3DXMATRIX rot, rot_inv;
        D3DXMatrixIdentity(&rot);
        if (scaling_rotation != nullptr) D3DXMatrixRotationQuaternion(&rot, scaling_rotation);
        D3DXMatrixTranspose(&rot_inv, &rot);  // a rotation's inverse
        // Scales about sc along the axes that scaling_rotation gives: move sc to the origin, turn
        // the axes back, scale, turn again, move back. With sc = (1, 0, 0) and scaling by 2, the
        // point x = 3 goes to 2, 4 and then 5.
        D3DXMatrixMultiply(&r, &r, D3DXMatrixTranslation(&step, -sc.x, -sc.y, -sc.z));
        D3DXMatrixMultiply(&r, &r, &rot_inv);
        D3DXMatrixMultiply(&r, &r, D3DXMatrixScaling(&step, scaling->x, scaling->y, scaling->z));
        D3DXMatrixMultiply(&r, &r, &rot);
        D3DXMatrixMultiply(&r, &r, D3DXMatrixTranslation(&step, sc.x, sc.y, sc.z));
    }
    if (rotation != nullptr) {
        const D3DXVECTOR3 rc = rotation_centre ? *rotation_centre : zero;
        // The same pattern for the rotation: rc is brought to the origin, so it is the point that
        // stays fixed.
        D3DXMatrixMultiply(&r, &r, D3DXMatrixTranslation(&step, -rc.x, -rc.y, -rc.z));
        D3DXMatrixMultiply(&r, &r, D3DXMatrixRotationQuaternion(&step, rotation));
        D3DXMatrixMultiply(&r, &r, D3DXMatrixTranslation(&step, rc.x, rc.y, rc.z));
    }
    // Translation comes last, so neither the scaling nor the rotation alters it.
    if (translation != nullptr)
        D3DXMatrixMultiply(&r, &r, D3DXMatrixTranslation(&step, translation->x, translation->y, translation->z));
    *out = r;
    return out;
}

D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                               const D3DXVECTOR3* up) {
    // Left-handed view: +z points from the eye towards the target.
    D3DXVECTOR3 zaxis{at->x - eye->x, at->y - eye->y, at->z - eye->z};
    D3DXVec3Normalize(&zaxis, &zaxis);
    D3DXVECTOR3 xaxis;
    // up only has to lie off the viewing direction; it need not be perpendicular to it or of unit
    // length. If it is parallel, or eye equals at, the cross product is zero and the x and y axes
    // collapse to zero.
    D3DXVec3Cross(&xaxis, up, &zaxis);
    D3DXVec3Normalize(&xaxis, &xaxis);
    D3DXVECTOR3 yaxis;
    // zaxis and xaxis are perpendicular unit vectors, so this product already has unit length.
    D3DXVec3Cross(&yaxis, &zaxis, &xaxis);
    D3DXMatrixIdentity(out);
    // The axes are stored as columns, which is the transpose and so the inverse of the camera's
    // rotation.
    out->_11 = xaxis.x;
    out->_21 = xaxis.y;
    out->_31 = xaxis.z;
    out->_12 = yaxis.x;
    out->_22 = yaxis.y;
    out->_32 = yaxis.z;
    out->_13 = zaxis.x;
    out->_23 = zaxis.y;
    out->_33 = zaxis.z;
    // The eye position is expressed along the new axes and negated, so that the eye itself lands
    // on the origin.
    out->_41 = -D3DXVec3Dot(&xaxis, eye);
    out->_42 = -D3DXVec3Dot(&yaxis, eye);
    out->_43 = -D3DXVec3Dot(&zaxis, eye);
    return out;
}

// fovy is the full vertical angle in radians and aspect is width over height. A quarter-turn angle
// gives y_scale 1.
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovy, float aspect, float zn, float zf) {
    const float y_scale = 1.0f / std::tan(fovy * 0.5f);
    // Starts from zeros rather than the identity because _44 must be 0: w is to be the view depth
    // alone.
    std::memset(out->f, 0, sizeof out->f);
    out->_11 = y_scale / aspect;
    out->_22 = y_scale;
    // Together with _43, this maps depth zn to 0 and zf to 1 after the division by w. With zn = 1
    // and zf = 101 the terms are 1.01 and -1.01: z = 1 gives 0, and z = 101 gives 101 / 101 = 1.
    out->_33 = zf / (zf - zn);
    out->_34 = 1.0f;
    out->_43 = -zn * zf / (zf - zn);
    return out;
}

// Maps x from -width / 2 to width / 2, and y likewise, onto -1 to 1, and depth zn to zf onto 0 to
// 1. w stays 1, so size does not depend on distance.
D3DXMATRIX* D3DXMatrixOrthoLH(D3DXMATRIX* out, float width, float height, float zn, float zf) {
    D3DXMatrixIdentity(out);
    out->_11 = 2.0f / width;
    out->_22 = 2.0f / height;
    out->_33 = 1.0f / (zf - zn);
    out->_43 = zn / (zn - zf);
    return out;
}

D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, float l, float r, float b, float t, float zn, float zf) {
    D3DXMatrixIdentity(out);
    out->_11 = 2.0f / (r - l);
    out->_22 = 2.0f / (t - b);
    out->_33 = 1.0f / (zf - zn);
    // Shifts the middle of the range to 0. With l = 0 and r = 800 the scale is 0.0025 and the
    // shift -1, so 0 goes to -1 and 800 to 1.
    out->_41 = (l + r) / (l - r);
    out->_42 = (t + b) / (b - t);
    out->_43 = zn / (zn - zf);
    return out;
}

D3DXQUATERNION* D3DXQuaternionIdentity(D3DXQUATERNION* out) {
    *out = D3DXQUATERNION{0.0f, 0.0f, 0.0f, 1.0f};
    return out;
}

float D3DXQuaternionDot(const D3DXQUATERNION* a, const D3DXQUATERNION* b) {
    return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}

// Zero length gives the zero quaternion, not the identity rotation.
D3DXQUATERNION* D3DXQuaternionNormalize(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
    const float len = std::sqrt(D3DXQuaternionDot(q, q));
    if (len == 0.0f) {
        *out = D3DXQUATERNION{0.0f, 0.0f, 0.0f, 0.0f};
        return out;
    }
    *out = D3DXQUATERNION{q->x / len, q->y / len, q->z / len, q->w / len};
    return out;
}

// Uses half the angle because a quaternion acts on a vector from both sides. A zero axis leaves
// only w, the cosine of the half angle.
D3DXQUATERNION* D3DXQuaternionRotationAxis(D3DXQUATERNION* out, const D3DXVECTOR3* axis, float angle) {
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, axis);
    const float s = std::sin(angle * 0.5f);
    *out = D3DXQUATERNION{n.x * s, n.y * s, n.z * s, std::cos(angle * 0.5f)};
    return out;
}

// m must be a pure rotation; scaling would distort the diagonal, and only the upper 3x3 part is
// read.
D3DXQUATERNION* D3DXQuaternionRotationMatrix(D3DXQUATERNION* out, const D3DXMATRIX* m) {
    // The largest of w, x, y, z is found from the diagonal first so that the
    // square root is taken of a value well away from 0.
    const float trace = m->_11 + m->_22 + m->_33;
    D3DXQUATERNION q;
    if (trace > 0.0f) {
        // s is four times w, and the differences of mirrored elements are 4wx, 4wy and 4wz, so
        // dividing by s leaves x, y and z. The identity has trace 3, hence s = 4 and w = 1.
        const float s = std::sqrt(trace + 1.0f) * 2.0f;
        q.w = 0.25f * s;
        q.x = (m->_23 - m->_32) / s;
        q.y = (m->_31 - m->_13) / s;
        q.z = (m->_12 - m->_21) / s;
    } else if (m->_11 > m->_22 && m->_11 > m->_33) {
        // Here s is four times x. A half turn about X has the diagonal 1, -1, -1 and trace -1, so
        // s = 4, x = 1 and w = 0. The two branches below do the same for y and z.
        const float s = std::sqrt(1.0f + m->_11 - m->_22 - m->_33) * 2.0f;
        q.w = (m->_23 - m->_32) / s;
        q.x = 0.25f * s;
        q.y = (m->_12 + m->_21) / s;
        q.z = (m->_31 + m->_13) / s;
    } else if (m->_22 > m->_33) {
        const float s = std::sqrt(1.0f + m->_22 - m->_11 - m->_33) * 2.0f;
        q.w = (m->_31 - m->_13) / s;
        q.x = (m->_12 + m->_21) / s;
        q.y = 0.25f * s;
        q.z = (m->_23 + m->_32) / s;
    } else {
        const float s = std::sqrt(1.0f + m->_33 - m->_11 - m->_22) * 2.0f;
        q.w = (m->_12 - m->_21) / s;
        q.x = (m->_31 + m->_13) / s;
        q.y = (m->_23 + m->_32) / s;
        q.z = 0.25f * s;
    }
    *out = q;
    return out;
}

D3DXQUATERNION* D3DXQuaternionSlerp(D3DXQUATERNION* out, const D3DXQUATERNION* a, const D3DXQUATERNION* b,
                                    float t) {
    float dot = D3DXQuaternionDot(a, b);
    float sign = 1.0f;
    // q and -q are the same rotation. A negative dot means the two lie more than a quarter turn
    // apart in quaternion space, so b is taken with the opposite sign to follow the shorter arc.
    if (dot < 0.0f) {
        sign = -1.0f;
        dot = -dot;
    }
    float wa = 1.0f - t, wb = t;
    // For nearly equal directions the sine approaches 0 and the division loses its meaning, so the
    // linear weights are kept. The result is not normalised again. At dot = 0 and t = 0.5 both
    // weights are 0.7071.
    if (1.0f - dot > 0.001f) {
        const float theta = std::acos(dot);
        const float s = std::sin(theta);
        wa = std::sin(theta - theta * t) / s;
        wb = std::sin(theta * t) / s;
    }
    // The sign goes on the weight, which flips b without copying it.
    wb *= sign;
    *out = D3DXQUATERNION{wa * a->x + wb * b->x, wa * a->y + wb * b->y, wa * a->z + wb * b->z, wa * a->w + wb * b->w};
    return out;
}

D3DXQUATERNION* D3DXQuaternionMultiply(D3DXQUATERNION* out, const D3DXQUATERNION* a, const D3DXQUATERNION* b) {
    // The rotation a followed by b, as the matrices multiply: b * a in
    // Hamilton's order.
    const D3DXQUATERNION r{
        b->w * a->x + b->x * a->w + b->y * a->z - b->z * a->y,
        b->w * a->y - b->x * a->z + b->y * a->w + b->z * a->x,
        b->w * a->z + b->x * a->y - b->y * a->x + b->z * a->w,
        b->w * a->w - b->x * a->x - b->y * a->y - b->z * a->z,
    };
    *out = r;
    return out;
}

// The conjugate divided by the squared length, so it also inverts quaternions that are not of unit
// length. The zero quaternion has no inverse and gives zero.
D3DXQUATERNION* D3DXQuaternionInverse(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
    const float norm = D3DXQuaternionDot(q, q);
    if (norm == 0.0f) {
        *out = D3DXQUATERNION{0.0f, 0.0f, 0.0f, 0.0f};
        return out;
    }
    *out = D3DXQUATERNION{-q->x / norm, -q->y / norm, -q->z / norm, q->w / norm};
    return out;
}

// For a unit quaternion with w = cos(h) and vector part sin(h) * axis, t is h / sin(h), leaving h
// * axis. At w = 1 and w = -1 that ratio would divide by 0, so t stays 1.
D3DXQUATERNION* D3DXQuaternionLn(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
    float t = 1.0f;
    if (q->w < 1.0f && q->w != -1.0f) t = std::acos(q->w) / std::sqrt(1.0f - q->w * q->w);
    *out = D3DXQUATERNION{t * q->x, t * q->y, t * q->z, 0.0f};
    return out;
}

// Undoes D3DXQuaternionLn: the vector part h * axis becomes sin(h) * axis and cos(h). The incoming
// w is ignored. A zero vector part gives the identity without dividing by 0.
D3DXQUATERNION* D3DXQuaternionExp(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
    const float norm = std::sqrt(q->x * q->x + q->y * q->y + q->z * q->z);
    if (norm == 0.0f) {
        *out = D3DXQUATERNION{q->x, q->y, q->z, 1.0f};
        return out;
    }
    const float s = std::sin(norm) / norm;
    *out = D3DXQUATERNION{s * q->x, s * q->y, s * q->z, std::cos(norm)};
    return out;
}

namespace {

D3DXQUATERNION quat_combine(const D3DXQUATERNION& a, const D3DXQUATERNION& b, float sign) {
    return D3DXQUATERNION{a.x + sign * b.x, a.y + sign * b.y, a.z + sign * b.z, a.w + sign * b.w};
}

// b, or -b when -b lies nearer to a.
D3DXQUATERNION quat_near(const D3DXQUATERNION& a, const D3DXQUATERNION& b) {
    // The sum is shorter than the difference exactly when the dot product is negative; a tie keeps
    // b as it is.
    const D3DXQUATERNION sum = quat_combine(a, b, 1.0f), diff = quat_combine(a, b, -1.0f);
    if (D3DXQuaternionDot(&sum, &sum) < D3DXQuaternionDot(&diff, &diff)) return D3DXQUATERNION{-b.x, -b.y, -b.z, -b.w};
    return b;
}

// q * exp(-(ln(q^-1 n1) + ln(q^-1 n2)) / 4), the inner control point at q.
D3DXQUATERNION quat_inner(const D3DXQUATERNION& q, const D3DXQUATERNION& n1, const D3DXQUATERNION& n2) {
    D3DXQUATERNION inverse, p1, p2;
    D3DXQuaternionInverse(&inverse, &q);
    D3DXQuaternionMultiply(&p1, &inverse, &n1);
    D3DXQuaternionLn(&p1, &p1);
    D3DXQuaternionMultiply(&p2, &inverse, &n2);
    D3DXQuaternionLn(&p2, &p2);
    // p1 and p2 are the logarithms of the steps from q to its two neighbours. If these are equal
    // and opposite they cancel, and the control point is q itself.
    D3DXQUATERNION sum = quat_combine(p1, p2, 1.0f);
    sum = D3DXQUATERNION{-0.25f * sum.x, -0.25f * sum.y, -0.25f * sum.z, -0.25f * sum.w};
    D3DXQuaternionExp(&sum, &sum);
    D3DXQUATERNION out;
    D3DXQuaternionMultiply(&out, &q, &sum);
    return out;
}

}  // namespace

void D3DXQuaternionSquadSetup(D3DXQUATERNION* a, D3DXQUATERNION* b, D3DXQUATERNION* c, const D3DXQUATERNION* q0,
                              const D3DXQUATERNION* q1, const D3DXQUATERNION* q2, const D3DXQUATERNION* q3) {
    // Signs are settled along the chain, each key against its neighbour: after is matched to next,
    // which may itself have been flipped, not to q2. Otherwise the logarithms would measure the
    // long way round. The caller must pass on c instead of q2 to D3DXQuaternionSquad, since a and
    // b belong to that sign.
    const D3DXQUATERNION before = quat_near(*q1, *q0);
    const D3DXQUATERNION next = quat_near(*q1, *q2);
    const D3DXQUATERNION after = quat_near(next, *q3);
    *a = quat_inner(*q1, next, before);
    *b = quat_inner(next, *q1, after);
    *c = next;
}

// Blends the arc between the keys with the arc between the control points. The weight 2t(1 - t) is
// 0 at t = 0 and t = 1, so the curve meets both keys, and peaks at 0.5 halfway.
D3DXQUATERNION* D3DXQuaternionSquad(D3DXQUATERNION* out, const D3DXQUATERNION* q1, const D3DXQUATERNION* a,
                                    const D3DXQUATERNION* b, const D3DXQUATERNION* c, float t) {
    D3DXQUATERNION outer, inner;
    D3DXQuaternionSlerp(&outer, q1, c, t);
    D3DXQuaternionSlerp(&inner, a, b, t);
    return D3DXQuaternionSlerp(out, &outer, &inner, 2.0f * t * (1.0f - t));
}

// Zero on the plane and positive on the side the normal points to; it is a true distance only when
// the normal has unit length.
float D3DXPlaneDotCoord(const D3DXPLANE* p, const D3DXVECTOR3* v) { return p->a * v->x + p->b * v->y + p->c * v->z + p->d; }

// Leaves out d, since a direction has no position.
float D3DXPlaneDotNormal(const D3DXPLANE* p, const D3DXVECTOR3* v) { return p->a * v->x + p->b * v->y + p->c * v->z; }

D3DXPLANE* D3DXPlaneFromPointNormal(D3DXPLANE* out, const D3DXVECTOR3* point, const D3DXVECTOR3* normal) {
    const D3DXPLANE r{normal->x, normal->y, normal->z, -D3DXVec3Dot(point, normal)};
    *out = r;
    return out;
}

// The order of the points sets the side: (0, 0, 5), (1, 0, 5), (0, 1, 5) give normal (0, 0, 1) and
// d = -5, and swapping two points flips both. Points on one line give a zero normal.
D3DXPLANE* D3DXPlaneFromPoints(D3DXPLANE* out, const D3DXVECTOR3* p1, const D3DXVECTOR3* p2, const D3DXVECTOR3* p3) {
    const D3DXVECTOR3 e1{p2->x - p1->x, p2->y - p1->y, p2->z - p1->z};
    const D3DXVECTOR3 e2{p3->x - p1->x, p3->y - p1->y, p3->z - p1->z};
    D3DXVECTOR3 n;
    D3DXVec3Cross(&n, &e1, &e2);
    D3DXVec3Normalize(&n, &n);
    const D3DXVECTOR3 origin = *p1;
    return D3DXPlaneFromPointNormal(out, &origin, &n);
}

// d is divided by the normal's length as well, so the plane stays where it is: (0, 0, 2, -10)
// becomes (0, 0, 1, -5).
D3DXPLANE* D3DXPlaneNormalize(D3DXPLANE* out, const D3DXPLANE* p) {
    const float len = std::sqrt(p->a * p->a + p->b * p->b + p->c * p->c);
    if (len == 0.0f) {
        *out = D3DXPLANE{0.0f, 0.0f, 0.0f, 0.0f};
        return out;
    }
    *out = D3DXPLANE{p->a / len, p->b / len, p->c / len, p->d / len};
    return out;
}

// Multiplies the plane as a row vector. To carry a plane along with points transformed by a
// matrix, m must be the inverse transpose of that matrix. The result is not normalised.
D3DXPLANE* D3DXPlaneTransform(D3DXPLANE* out, const D3DXPLANE* p, const D3DXMATRIX* m) {
    const D3DXVECTOR4 v{p->a, p->b, p->c, p->d};
    D3DXVECTOR4 r;
    D3DXVec4Transform(&r, &v, m);
    *out = D3DXPLANE{r.x, r.y, r.z, r.w};
    return out;
}

// Centres the sphere on the mean of the points and reaches out to the farthest one, so it encloses
// them but need not be the smallest. Points at x = 0, 0 and 3 give centre 1 and radius 2, where
// 1.5 would do.
HRESULT D3DXComputeBoundingSphere(const D3DXVECTOR3* first, DWORD count, DWORD stride, D3DXVECTOR3* centre,
                                  float* radius) {
    if (first == nullptr || centre == nullptr || radius == nullptr) return D3DERR_INVALIDCALL;
    const auto* bytes = reinterpret_cast<const unsigned char*>(first);
    auto point = [&](DWORD i) {
        D3DXVECTOR3 p;
        // stride is in bytes and may step over other vertex data. Copying avoids any alignment
        // demand, and widening i first keeps the offset from wrapping at 32 bits where std::size_t
        // is 64 bits wide.
        std::memcpy(&p, bytes + static_cast<std::size_t>(i) * stride, sizeof p);
        return p;
    };
    // Summing in double keeps small coordinates from being lost in a large running total.
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (DWORD i = 0; i < count; ++i) {
        const D3DXVECTOR3 p = point(i);
        sx += p.x;
        sy += p.y;
        sz += p.z;
    }
    // No points give a sphere of radius 0 at the origin and S_OK, without dividing by 0.
    const D3DXVECTOR3 c = count == 0 ? D3DXVECTOR3{0.0f, 0.0f, 0.0f}
                                     : D3DXVECTOR3{static_cast<float>(sx / count), static_cast<float>(sy / count),
                                                   static_cast<float>(sz / count)};
    float r2 = 0.0f;
    for (DWORD i = 0; i < count; ++i) {
        const D3DXVECTOR3 p = point(i);
        const D3DXVECTOR3 d{p.x - c.x, p.y - c.y, p.z - c.z};
        const float l2 = D3DXVec3LengthSq(&d);
        // Squared distances are enough for comparing, so one square root at the end suffices.
        if (l2 > r2) r2 = l2;
    }
    *centre = c;
    *radius = std::sqrt(r2);
    return S_OK;
}

}  // namespace platform
