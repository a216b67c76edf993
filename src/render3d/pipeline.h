// The per-frame pipeline: object matrices, camera-space vertices, normals and environment
// coordinates, back-face selection, the depth sort and the projection onto the frame.
//
//   renderScene(scene, frame, cx, cy)   runs, per object: linkFaces, buildObjectMatrix, transformObject,
//                                       computeNormals; then collectFaces, sortDrawList, drawFaces
#pragma once

#include "render3d/scene.h"

#include <cstdint>

// Draws the scene into a 320x200 frame, the viewer at the origin looking along +z, focal length 256,
// with the screen centre at (cx, cy).
void renderScene(Scene& scene, uint32_t* frame, int cx, int cy);

void linkFaces(SceneObject& object);
void buildObjectMatrix(SceneObject& object);   // I * Rx * Ry * Rz * T
void transformObject(SceneObject& object);
void computeNormals(SceneObject& object);
void collectFaces(Scene& scene);
void sortDrawList(Scene& scene);   // ascending key, stable
void drawFaces(Scene& scene, uint32_t* frame, float cx, float cy);

void matrixIdentity(Matrix4& m);
void matrixMultiply(Matrix4& a, const Matrix4& b);   // a = a * b
void matrixRotateX(Matrix4& m, int angle);
void matrixRotateY(Matrix4& m, int angle);
void matrixRotateZ(Matrix4& m, int angle);
void matrixTranslate(Matrix4& m, float tx, float ty, float tz);
void transformVertex(Vertex& vertex, const Matrix4& m);

// The depth key of a face whose farthest corner is at maxZ: trunc(1280000 - maxZ), 0 for anything deeper.
uint32_t depthKey(float maxZ);
