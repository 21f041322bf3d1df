// A sphere against boxes and cylinders: the first contact of a moving sphere
// with an axis-aligned box, an infinite cylinder from outside and from
// inside, whether it touches an oriented box within the move, and the push
// of a still sphere out of (or back into) an infinite cylinder. Cylinders
// here are infinite: base is a point on the axis and only the direction of
// axis counts. Contact times are fractions of the move (centre c + t move,
// t from 0 to 1); normals point from the obstacle towards the sphere unless
// stated. out is written only when the result is true. A zero move, and a
// move parallel to a cylinder's axis, report no contact.
#pragma once

#include "engine/qvt/geom/principal_axes.h"
#include "engine/qvt/geom/records.h"

// out.point is the touched point of the box.
bool SweptSphere_BoxContact(Contact_t* out, const BoundSphere_t* sphere, const BoundingBox_t* box, Vec4_t move);
// The box moving by move against a still sphere: the sphere's sweep by -move
// with the normal turned round (from the sphere towards the box).
bool SweptBox_SphereContact(Contact_t* out, const BoundingBox_t* box, const BoundSphere_t* sphere, Vec4_t move);
// out.point is the sphere's centre at contact, out.normal the unit radial
// direction from the axis to it. A sphere that starts overlapping the
// cylinder is given the time at which it leaves it.
bool SweptSphere_CylinderContact(Contact_t* out, const BoundSphere_t* sphere, Vec4_t move, const Cylinder_t* cylinder);
// The sphere inside the cylinder reaching its wall; out.normal points from
// the centre at contact towards the axis.
bool SweptSphere_InsideCylinderContact(Contact_t* out, const BoundSphere_t* sphere, Vec4_t move,
                                       const Cylinder_t* cylinder);
// True when the sphere touches the box at some time from 0 up to (not
// including) the end of the move; a sphere already touching at the start
// counts.
bool SweptSphere_OrientedBoxTouch(const OrientedBox_t* box, const BoundSphere_t* sphere, Vec4_t move);
// The push, perpendicular to the axis, that moves an overlapping sphere out
// until it just touches; with skipInside, a centre within the cylinder
// itself gives false.
bool BoundSphere_CylinderPenetration(const BoundSphere_t* sphere, const Cylinder_t* cylinder, Vec4_t* out,
                                     bool skipInside);
// The push towards the axis that brings a sphere crossing the wall back
// inside; with skipOutside, a centre outside the cylinder gives false.
bool BoundSphere_InsideCylinderPenetration(const BoundSphere_t* sphere, const Cylinder_t* cylinder, Vec4_t* out,
                                           bool skipOutside);
