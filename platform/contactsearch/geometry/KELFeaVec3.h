// Double-precision 3-vectors for the contact search's geometry.
#pragma once

#include <array>
#include <cmath>

struct KELFeaVec3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// A triangle by its three corners, counter-clockwise seen from outside (outward normal).
using KELFeaTriangle3 = std::array<KELFeaVec3, 3>;

inline KELFeaVec3 operator+(const KELFeaVec3& a, const KELFeaVec3& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline KELFeaVec3 operator-(const KELFeaVec3& a, const KELFeaVec3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline KELFeaVec3 operator*(const KELFeaVec3& a, double s) {
  return {a.x * s, a.y * s, a.z * s};
}
inline double Dot(const KELFeaVec3& a, const KELFeaVec3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline KELFeaVec3 Cross(const KELFeaVec3& a, const KELFeaVec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Norm(const KELFeaVec3& a) {
  return std::sqrt(Dot(a, a));
}
