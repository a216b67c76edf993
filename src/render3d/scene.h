/// @file
/// The 3D renderer's data model: a scene of object slots and a draw list, triangle-mesh objects with
/// their own rotation and position, materials, and the tube and blob-field mesh generators.
///
/// @code
///   initRenderTables()                                 (fill.h) first: materials point at its tables
///   initScene(scene, maxObjects, maxFaces)
///   initObject(scene.objects[i], maxVertices, maxFaces), then set scene.objectCount
///   initBlobField(radius)
///   initMaterial(material), then set its fields
///   makeTube(...), setObjectMaterial(...), setObjectPosition(...)
///   per frame: deformTube(...), setObjectAngles(...), renderScene(...)   (pipeline.h)
///   releaseObject / releaseScene / releaseBlobField
/// @endcode
///
/// A scene and its objects belong to the thread that draws them (the demo thread, once introLoad has
/// made them on the main thread); nothing here is locked. Running out of memory is fatal.
#pragma once

#include <cstdint>

struct BlendTable;

/// 16 floats, row-major: element [r][c] is m[r * 4 + c]; points are row vectors, so row 3 moves them.
struct Matrix4 {
    float m[16];   ///< the elements, row by row
};

/// How a material draws its faces (Material::mode).
enum RenderMode : unsigned {
    ModeTexture = 1,         ///< texture mapped with texU / texV
    ModeEnvMap = 2,          ///< image mapped with envU / envV
    ModeEdges = 3,           ///< glowing lines along the edges chosen by edgeFlags
    ModeFlat = 4,            ///< material colour lit by the face normal through blendTable
    ModeLitTexture = 5,      ///< texture lit by the face normal through blendTable
    ModeSprite = 6,          ///< a square of image centred on corner 0, sized by depth
    ModeTextureEnvMap = 7,   ///< texture and environment-mapped image combined through blendTable
    ModeEdgesSprite = 8,     ///< the edges, then the sprite
    ModeTextureBlend = 9,    ///< texture combined with the frame through blendTable
};

/// One corner of a mesh: its model-space position and what the pipeline works out from it each frame.
struct Vertex {
    /// @{ Model space.
    float x, y, z;
    /// @}
    /// @{ Camera space, written by transformObject.
    float camX, camY, camZ;
    /// @}
    /// @{ Average of the normals of the faces using it (not re-normalised).
    float nx, ny, nz;
    /// @}
    int faceUses;   ///< faces that use it, counted by computeNormals
    // Per-frame values the pipeline works out once per vertex rather than once per face corner.
    /// @{ Environment-map coordinates of the normal (computeNormals).
    float envU, envV;
    /// @}
    /// @{ Projected position (drawFaces).
    int screenX, screenY;
    /// @}
    int projected;   ///< 1 when in front of the viewer and within the fillers' range
};

/// How faces are drawn: shared by the faces that point to it (initMaterial gives the defaults).
struct Material {
    unsigned mode;             ///< a RenderMode; any other value draws nothing
    const uint32_t* texture;   ///< 256x256, not owned
    const uint32_t* image;     ///< 256 pixels per row, at least 256 rows, not owned
    uint32_t edgeFlags;        ///< bit 0: corner 0->1, bit 1: 1->2, bit 2: 2->0
    float threshold;           ///< a face is drawn when its normal's z is at least this
    /// @{ The colour of ModeFlat and of the edges' glow, 0..255 each.
    int red, green, blue;
    /// @}
    float spriteScale;              ///< sprite size in pixels at depth 1
    const BlendTable* blendTable;   ///< one of fill.h's shared tables (blendAdd by default)
};

/// A triangle of a mesh: three vertex indices, texture coordinates, its material.
struct Face {
    Vertex* corner0;   ///< the vertex of index[0], resolved by linkFaces every frame
    Vertex* corner1;   ///< the vertex of index[1], likewise
    Vertex* corner2;   ///< resolved from index by linkFaces every frame
    /// @{ Texture coordinates of the three corners, 0..255 (setFaceUV).
    float texU[3], texV[3];
    /// @}
    /// @{ Written by computeNormals.
    float envU[3], envV[3];
    /// @}
    /// @{ Unit normal in camera space, zero for a degenerate face.
    float nx, ny, nz;
    /// @}
    int index[3];               ///< the corners' vertex indices (initFace)
    const Material* material;   ///< shared, not owned
};

/// A triangle mesh with its own rotation and position (initObject makes its arrays).
struct SceneObject {
    Vertex* vertices;     ///< vertexCapacity vertices, owned
    int vertexCount;      ///< vertices in use
    int vertexCapacity;   ///< the maxVertices of initObject
    Face* faces;          ///< faceCapacity faces, owned
    int faceCount;        ///< faces in use (drawn)
    int faceCapacity;     ///< the maxFaces of initObject
    /// @{ 1024 steps per turn, always 0..1023.
    int angleX, angleY, angleZ;
    /// @}
    /// @{ The position in camera space (setObjectPosition).
    float posX, posY, posZ;
    /// @}
    Matrix4 matrix;            ///< object to camera, rebuilt every frame
    int normalsFromGeometry;   ///< 1 (initObject's default): renderScene computes the normals each frame
};

/// One face to draw, with its depth key (depthKey).
struct DrawEntry {
    uint32_t key;   ///< the depth sort's key: larger is nearer, drawn later
    Face* face;     ///< the face
};

/// Object slots and the draw list that renderScene fills each frame (initScene makes them).
struct Scene {
    SceneObject* objects;   ///< objectCapacity slots, owned
    int objectCount;        ///< slots in use: set by the caller after initObject
    int objectCapacity;     ///< the maxObjects of initScene
    DrawEntry* drawList;    ///< the faces of this frame, sorted
    int drawCount;          ///< entries of drawList in use
    int drawCapacity;       ///< the maxFaces of initScene: more faces in a frame are fatal
    DrawEntry* sortTemp;    ///< the depth sort's second list, made on first use and kept
    int sortTempCapacity;   ///< entries of sortTemp
};

/// One bump of the blob field, in the 256x256 parameter plane.
struct Blob {
    /// @{ Its centre, radius and weight.
    float centreX, centreY, radius, weight;
    /// @}
};

/// The three bumps that deformTube pushes a tube out by.
struct BlobField {
    Blob blobs[3];   ///< moved by animateBlobField
};

/// The module's one blob field (initBlobField makes it).
extern BlobField* blobField;

/// Makes maxObjects empty object slots and a draw list of maxFaces entries; objectCount is 0.
void initScene(Scene& scene, int maxObjects, int maxFaces);
/// Releases the slots, the draw list and the sort's list.
void releaseScene(Scene& scene);   ///< also releases every object slot
/// Makes room for maxVertices vertices and maxFaces faces (none in use), angles and position 0,
/// normals computed from the geometry.
void initObject(SceneObject& object, int maxVertices, int maxFaces);
/// Releases the object's vertices and faces.
void releaseObject(SceneObject& object);

/// Sets the rotation about x, y and z, 1024 steps a turn.
void setObjectAngles(SceneObject& object, int ax, int ay, int az);   ///< each AND 1023
/// Sets the position in camera space (the viewer at the origin looking along +z).
void setObjectPosition(SceneObject& object, float x, float y, float z);
/// Gives the faces this material (not owned: it outlives the object's drawing).
void setObjectMaterial(SceneObject& object, const Material* material);   ///< the first faceCount faces
/// Sets a vertex's model-space position.
void setVertex(Vertex& vertex, float x, float y, float z);
/// Stores the indices; texture coordinates become (0, 0), (255, 0), (255, 255); material is kept.
void initFace(Face& face, int i0, int i1, int i2);
/// Values above 255 become 255; there is no lower bound.
void setFaceUV(Face& face, int u0, int v0, int u1, int v1, int u2, int v2);
/// The defaults: ModeEdges along edge 0->1, no texture or image, threshold -0.4, white, sprite scale
/// 8,000, blendAdd (so initRenderTables comes first).
void initMaterial(Material& material);
/// Sets the material's colour (red, green, blue 0..255).
void setMaterialColour(Material& material, int red, int green, int blue);

/// A tube along z, closed around its circumference and open at both ends: rings * segments vertices
/// and 2 * segments * (rings - 1) faces. A tube larger than the object's capacity is fatal.
void makeTube(SceneObject& object, float radius, float length, int segments, int rings, float uStep, float vStep);
/// The vertex positions of that tube with the radius pushed out by the blob field at time.
void deformTube(SceneObject& object, float radius, float length, int segments, int rings, float amplitude, float time);

/// Makes the blob field (once) and sets its three blobs to the centre 0, 0, this radius and weight 1.
void initBlobField(float radius);
/// Releases the blob field.
void releaseBlobField();
/// Moves the blobs' centres along their paths to the given time (in the caller's unit).
void animateBlobField(float time);
/// The field over the 256x256 parameter plane: the blobs' weighted bumps, minus 0.6.
float blobHeight(float x, float y);
