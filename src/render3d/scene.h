// The 3D renderer's data model: a scene of object slots and a draw list, triangle-mesh objects with
// their own rotation and position, materials, and the tube and blob-field mesh generators.
//
//   initRenderTables()                                 (fill.h) first: materials point at its tables
//   initScene(scene, maxObjects, maxFaces)
//   initObject(scene.objects[i], maxVertices, maxFaces), then set scene.objectCount
//   initBlobField(radius)
//   initMaterial(material), then set its fields
//   makeTube(...), setObjectMaterial(...), setObjectPosition(...)
//   per frame: deformTube(...), setObjectAngles(...), renderScene(...)   (pipeline.h)
//   releaseObject / releaseScene / releaseBlobField
#pragma once

#include <cstdint>

struct BlendTable;

// 16 floats, row-major: element [r][c] is m[r * 4 + c]; points are row vectors, so row 3 moves them.
struct Matrix4 {
    float m[16];
};

enum RenderMode : unsigned {
    ModeTexture = 1,         // texture mapped with texU / texV
    ModeEnvMap = 2,          // image mapped with envU / envV
    ModeEdges = 3,           // glowing lines along the edges chosen by edgeFlags
    ModeFlat = 4,            // material colour lit by the face normal through blendTable
    ModeLitTexture = 5,      // texture lit by the face normal through blendTable
    ModeSprite = 6,          // a square of image centred on corner 0, sized by depth
    ModeTextureEnvMap = 7,   // texture and environment-mapped image combined through blendTable
    ModeEdgesSprite = 8,     // the edges, then the sprite
    ModeTextureBlend = 9,    // texture combined with the frame through blendTable
};

struct Vertex {
    float x, y, z;            // model space
    float camX, camY, camZ;   // camera space, written by transformObject
    float nx, ny, nz;         // average of the normals of the faces using it (not re-normalised)
    int faceUses;
    // Per-frame values the pipeline works out once per vertex rather than once per face corner.
    float envU, envV;       // environment-map coordinates of the normal (computeNormals)
    int screenX, screenY;   // projected position (drawFaces)
    int projected;          // 1 when in front of the viewer and within the fillers' range
};

struct Material {
    unsigned mode;             // a RenderMode; any other value draws nothing
    const uint32_t* texture;   // 256x256, not owned
    const uint32_t* image;     // 256 pixels per row, at least 256 rows, not owned
    uint32_t edgeFlags;        // bit 0: corner 0->1, bit 1: 1->2, bit 2: 2->0
    float threshold;           // a face is drawn when its normal's z is at least this
    int red, green, blue;
    float spriteScale;   // sprite size in pixels at depth 1
    const BlendTable* blendTable;
};

struct Face {
    Vertex* corner0;
    Vertex* corner1;
    Vertex* corner2;   // resolved from index by linkFaces every frame
    float texU[3], texV[3];
    float envU[3], envV[3];   // written by computeNormals
    float nx, ny, nz;         // unit normal in camera space, zero for a degenerate face
    int index[3];
    const Material* material;   // shared, not owned
};

struct SceneObject {
    Vertex* vertices;
    int vertexCount;
    int vertexCapacity;
    Face* faces;
    int faceCount;
    int faceCapacity;
    int angleX, angleY, angleZ;   // 1024 steps per turn, always 0..1023
    float posX, posY, posZ;
    Matrix4 matrix;   // object to camera, rebuilt every frame
    int normalsFromGeometry;
};

struct DrawEntry {
    uint32_t key;
    Face* face;
};

struct Scene {
    SceneObject* objects;
    int objectCount;
    int objectCapacity;
    DrawEntry* drawList;
    int drawCount;
    int drawCapacity;
    DrawEntry* sortTemp;   // the depth sort's second list, made on first use and kept
    int sortTempCapacity;
};

struct Blob {
    float centreX, centreY, radius, weight;
};

struct BlobField {
    Blob blobs[3];
};

// The module's one blob field (initBlobField makes it).
extern BlobField* blobField;

void initScene(Scene& scene, int maxObjects, int maxFaces);
void releaseScene(Scene& scene);   // also releases every object slot
void initObject(SceneObject& object, int maxVertices, int maxFaces);
void releaseObject(SceneObject& object);

void setObjectAngles(SceneObject& object, int ax, int ay, int az);   // each AND 1023
void setObjectPosition(SceneObject& object, float x, float y, float z);
void setObjectMaterial(SceneObject& object, const Material* material);   // the first faceCount faces
void setVertex(Vertex& vertex, float x, float y, float z);
// Stores the indices; texture coordinates become (0, 0), (255, 0), (255, 255); material is kept.
void initFace(Face& face, int i0, int i1, int i2);
// Values above 255 become 255; there is no lower bound.
void setFaceUV(Face& face, int u0, int v0, int u1, int v1, int u2, int v2);
void initMaterial(Material& material);
void setMaterialColour(Material& material, int red, int green, int blue);

// A tube along z, closed around its circumference and open at both ends: rings * segments vertices
// and 2 * segments * (rings - 1) faces. A tube larger than the object's capacity is fatal.
void makeTube(SceneObject& object, float radius, float length, int segments, int rings, float uStep, float vStep);
// The vertex positions of that tube with the radius pushed out by the blob field at time.
void deformTube(SceneObject& object, float radius, float length, int segments, int rings, float amplitude, float time);

void initBlobField(float radius);
void releaseBlobField();
void animateBlobField(float time);
// The field over the 256x256 parameter plane: the blobs' weighted bumps, minus 0.6.
float blobHeight(float x, float y);
