/// @file
/// The per-frame pipeline: object matrices, camera-space vertices, normals and environment
/// coordinates, back-face selection, the depth sort and the projection onto the frame.
///
/// @code
///   renderScene(scene, frame, cx, cy)   runs, per object: linkFaces, buildObjectMatrix, transformObject,
///                                       computeNormals; then collectFaces, sortDrawList, drawFaces
/// @endcode
///
/// An intro calls renderScene once a frame; the steps are offered one by one for tests and for
/// scenes that draw differently. All on the thread that owns the scene (the demo thread).
#pragma once

#include "render3d/scene.h"

#include <cstdint>

/// Draws the scene into a 320x200 frame, the viewer at the origin looking along +z, focal length 256,
/// with the screen centre at (cx, cy). Runs the steps below in order; a face that names a vertex
/// outside its object, or more faces than the draw list holds, is fatal.
void renderScene(Scene& scene, uint32_t* frame, int cx, int cy);

/// Points each face's corners at the vertices its indices name.
void linkFaces(SceneObject& object);
void buildObjectMatrix(SceneObject& object);   ///< I * Rx * Ry * Rz * T
/// Moves every vertex into camera space through the object's matrix (camX, camY, camZ).
void transformObject(SceneObject& object);
/// Face normals, vertex normals (their average) and the environment coordinates, in camera space.
void computeNormals(SceneObject& object);
/// Fills the draw list with the faces that have a material, face the viewer at least as far as its
/// threshold and lie wholly in front of the viewer, each with its depthKey.
void collectFaces(Scene& scene);
void sortDrawList(Scene& scene);   ///< ascending key, stable
/// Projects and draws the draw list in its order (farthest first) by each face's material.
void drawFaces(Scene& scene, uint32_t* frame, float cx, float cy);

/// m = the identity.
void matrixIdentity(Matrix4& m);
void matrixMultiply(Matrix4& a, const Matrix4& b);   ///< a = a * b
/// m = a rotation about x by angle (1024 steps a turn, from SinTable and CosTable).
void matrixRotateX(Matrix4& m, int angle);
/// m = a rotation about y, as matrixRotateX.
void matrixRotateY(Matrix4& m, int angle);
/// m = a rotation about z, as matrixRotateX.
void matrixRotateZ(Matrix4& m, int angle);
/// m = a translation by (tx, ty, tz).
void matrixTranslate(Matrix4& m, float tx, float ty, float tz);
/// The vertex's camera-space position: its model-space position times m.
void transformVertex(Vertex& vertex, const Matrix4& m);

/// The depth key of a face whose farthest corner is at maxZ: trunc(1280000 - maxZ), 0 for anything deeper.
uint32_t depthKey(float maxZ);
