// Scene, object, face and material records, their setters, and the tube and blob-field generators.
#include "render3d/scene.h"

#include "services/services.h"
#include "math/detmath.h"
#include "render3d/fill.h"
#include "render3d/pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Owns the storage of a scene and fills it with geometry. The init functions allocate
// fixed-capacity arrays once; the setters and generators then write into them and never grow them.
// makeTube lays down both vertices and faces, while deformTube rewrites only the positions in the
// same ring-by-ring order, so the faces made earlier stay valid when both get the same segment and
// ring counts. The blob field is shared by every tube and must exist before deformTube runs.
constexpr double Pi = 3.141592654;

template <class T>
T* allocateArray(int count)
{
    // A count of zero or less yields null instead of an error, which is why the callers store
    // their capacity clamped to 0. The zero fill matters too: releaseScene relies on untouched
    // slots holding null pointers.
    if (count <= 0)
        return nullptr;
    auto* p = static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T)));
    if (!p)
        fatalError("out of memory");
    return p;
}

// Texture steps clamped to 255 above, truncated toward zero (and held to a sane range below).
int texelStep(double v) { return static_cast<int>(std::max(std::min(v, 255.0), -1.0e9)); }

}   // namespace

BlobField* blobField = nullptr;

void initScene(Scene& scene, int maxObjects, int maxFaces)
{
    scene.objects = allocateArray<SceneObject>(maxObjects);
    scene.objectCount = 0;
    scene.objectCapacity = std::max(maxObjects, 0);
    scene.drawList = allocateArray<DrawEntry>(maxFaces);
    scene.drawCount = 0;
    scene.drawCapacity = std::max(maxFaces, 0);
    scene.sortTemp = nullptr;
    scene.sortTempCapacity = 0;
}

void releaseScene(Scene& scene)
{
    // Walks the capacity, not objectCount, because the caller sets that count and may leave
    // initialised slots outside it. Slots that were never initialised hold null pointers, which
    // free ignores.
    for (int i = 0; i < scene.objectCapacity; ++i)
        releaseObject(scene.objects[i]);
    std::free(scene.objects);
    std::free(scene.drawList);
    std::free(scene.sortTemp);
    // Null pointers and zero capacities make a second release do nothing.
    scene = Scene{};
}

// Overwrites the array pointers without freeing them, so a slot already in use must go through
// releaseObject first.
void initObject(SceneObject& object, int maxVertices, int maxFaces)
{
    object.vertices = allocateArray<Vertex>(maxVertices);
    object.vertexCount = 0;
    object.vertexCapacity = std::max(maxVertices, 0);
    object.faces = allocateArray<Face>(maxFaces);
    object.faceCount = 0;
    object.faceCapacity = std::max(maxFaces, 0);
    object.angleX = object.angleY = object.angleZ = 0;
    object.posX = object.posY = object.posZ = 0.0f;
    object.normalsFromGeometry = 1;
    // Comes last because the matrix is built from the angles and position set above.
    buildObjectMatrix(object);
}

void releaseObject(SceneObject& object)
{
    std::free(object.vertices);
    std::free(object.faces);
    object.vertices = nullptr;
    object.faces = nullptr;
    object.vertexCount = object.vertexCapacity = 0;
    object.faceCount = object.faceCapacity = 0;
}

void setObjectAngles(SceneObject& object, int ax, int ay, int az)
{
    // The mask wraps in both directions: 1030 becomes 6 and -1 becomes 1023.
    object.angleX = ax & 1023;
    object.angleY = ay & 1023;
    object.angleZ = az & 1023;
}

void setObjectPosition(SceneObject& object, float x, float y, float z)
{
    object.posX = x;
    object.posY = y;
    object.posZ = z;
}

void setObjectMaterial(SceneObject& object, const Material* material)
{
    // Faces beyond faceCount are untouched, so this has an effect only once makeTube has made the
    // faces.
    for (int i = 0; i < object.faceCount; ++i)
        object.faces[i].material = material;
}

void setVertex(Vertex& vertex, float x, float y, float z)
{
    vertex.x = x;
    vertex.y = y;
    vertex.z = z;
}

void initFace(Face& face, int i0, int i1, int i2)
{
    face.index[0] = i0;
    face.index[1] = i1;
    face.index[2] = i2;
    setFaceUV(face, 0, 0, 255, 0, 255, 255);
}

void setFaceUV(Face& face, int u0, int v0, int u1, int v1, int u2, int v2)
{
    const int u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    for (int k = 0; k < 3; ++k) {
        face.texU[k] = static_cast<float>(std::min(u[k], 255));
        face.texV[k] = static_cast<float>(std::min(v[k], 255));
    }
}

void initMaterial(Material& material)
{
    material.mode = ModeEdges;
    material.texture = nullptr;
    material.image = nullptr;
    material.edgeFlags = 1;
    material.threshold = -0.4f;
    material.red = material.green = material.blue = 255;
    material.spriteScale = 8000.0f;
    material.blendTable = blendAdd;
}

void setMaterialColour(Material& material, int red, int green, int blue)
{
    material.red = red;
    material.green = green;
    material.blue = blue;
}

static void checkTubeFits(const SceneObject& object, int segments, int rings, bool withFaces)
{
    // Widened to 64 bits before multiplying, so large counts cannot overflow and slip past the
    // test. 16 segments by 16 rings need 256 vertices and 2 * 16 * 15 = 480 faces.
    const int64_t vertices = static_cast<int64_t>(rings) * segments;
    const int64_t faces = 2 * static_cast<int64_t>(segments) * (rings - 1);
    if (vertices > object.vertexCapacity || (withFaces && faces > object.faceCapacity))
        fatalError("tube of %d x %d does not fit its object", segments, rings);
}

// Ring i lies at ((i - R/2) * length) / R, R/2 an integer division.
static float ringZ(int i, int rings, float length)
{
    // With 16 rings and length 160 the rings run from -80 to 70, one step short of +80; with 5
    // rings and length 100 they run evenly from -40 to 40.
    return static_cast<float>(i - rings / 2) * length / static_cast<float>(rings);
}

void makeTube(SceneObject& object, float radius, float length, int segments, int rings, float uStep, float vStep)
{
    // Cleared first, so a tube without segments or rings leaves an empty object.
    object.vertexCount = 0;
    object.faceCount = 0;
    if (segments < 1 || rings < 1)
        return;
    checkTubeFits(object, segments, rings, true);

    const int S = segments, R = rings;
    int faceCount = 0;
    for (int i = 0; i < R; ++i) {
        const int nextRing = (i + 1) % R;
        const float z = ringZ(i, R, length);
        for (int j = 0; j < S; ++j) {
            // Wraps to 0 after the last segment, so the final column of faces reuses the first
            // vertices and closes the tube.
            const int nextSeg = (j + 1) % S;
            const double angle = 2.0 * j * Pi * (1.0 / S);
            setVertex(object.vertices[i * S + j], static_cast<float>(radius * detSin(angle)),
                      static_cast<float>(radius * detCos(angle)), z);
            if (i < R - 1) {
                // Uses j + 1 rather than nextSeg, so the texture runs on across the seam instead
                // of jumping back to 0. With 16 segments and a uStep of 16 the last column spans
                // 240 to 256, clamped to 255.
                const int tu0 = texelStep(static_cast<float>(j) * uStep),
                          tu1 = texelStep(static_cast<float>(j + 1) * uStep);
                const int tv0 = texelStep(static_cast<float>(i) * vStep),
                          tv1 = texelStep(static_cast<float>(i + 1) * vStep);
                // The two triangles split the quad along one diagonal and share a winding, so both
                // face the same way. With 16 segments the first quad gives 17, 16, 0 and 0, 1, 17;
                // in both, the edge from corner 2 to corner 0 is the diagonal.
                Face& a = object.faces[faceCount++];
                initFace(a, nextRing * S + nextSeg, nextRing * S + j, i * S + j);
                setFaceUV(a, tu1, tv1, tu0, tv1, tu0, tv0);
                Face& b = object.faces[faceCount++];
                initFace(b, i * S + j, i * S + nextSeg, nextRing * S + nextSeg);
                setFaceUV(b, tu0, tv0, tu1, tv0, tu1, tv1);
            }
        }
    }
    object.vertexCount = R * S;
    object.faceCount = faceCount;
}

void deformTube(SceneObject& object, float radius, float length, int segments, int rings, float amplitude, float time)
{
    // Checked here because animateBlobField and blobHeight use the pointer without testing it.
    if (!blobField)
        fatalError("blob field not initialised");
    animateBlobField(time);
    if (segments < 1 || rings < 1) {
        object.vertexCount = 0;
        return;
    }
    checkTubeFits(object, segments, rings, false);

    const int S = segments, R = rings;
    // Spreads rings and segments over the 256-wide plane in whole steps: 16 segments sample 0 to
    // 240 by 16, while 24 segments step by 10 and stop at 230.
    const int ringStep = 256 / R, segStep = 256 / S;
    // Segment by segment, so that each angle's sine and cosine are taken once; every vertex gets the
    // same value it would get ring by ring.
    for (int j = 0; j < S; ++j) {
        const double angle = 2.0 * j * Pi * (1.0 / S);
        const double sinA = detSin(angle), cosA = detCos(angle);
        for (int i = 0; i < R; ++i) {
            const float h = blobHeight(static_cast<float>(i * ringStep), static_cast<float>(j * segStep));
            // The height can be negative, so the tube also shrinks: away from the blobs it is
            // -0.6, and amplitude 10 turns radius 50 into 44.
            const float r = h * amplitude + radius;
            setVertex(object.vertices[i * S + j], static_cast<float>(r * sinA), static_cast<float>(r * cosA),
                      ringZ(i, R, length));
        }
    }
    object.vertexCount = R * S;
}

void initBlobField(float radius)
{
    // A repeated call keeps the allocation and only resets the blobs.
    if (!blobField) {
        blobField = static_cast<BlobField*>(std::malloc(sizeof(BlobField)));
        if (!blobField)
            fatalError("out of memory");
    }
    for (Blob& blob : blobField->blobs)
        blob = Blob{0.0f, 0.0f, radius, 1.0f};
}

void releaseBlobField()
{
    std::free(blobField);
    blobField = nullptr;
}

void animateBlobField(float time)
{
    // Centres depend on the time alone, not on the previous frame, so any time can be asked for in
    // any order. Each coordinate swings 64 either side of 128, staying within 64 to 192.
    const double t = time;
    Blob* b = blobField->blobs;
    b[0].centreX = static_cast<float>(64.0 * detSin(t * (1.0 / 11)) + 128.0);
    b[0].centreY = static_cast<float>(64.0 * detCos(t * (1.0 / 12)) + 128.0);
    b[1].centreX = static_cast<float>(64.0 * detCos(t * (1.0 / 8)) + 128.0);
    b[1].centreY = static_cast<float>(64.0 * detSin(t * (1.0 / 13)) + 128.0);
    b[2].centreX = static_cast<float>(64.0 * detCos(t * (1.0 / 9)) + 128.0);
    b[2].centreY = static_cast<float>(64.0 * detCos(t * (1.0 / 7)) + 128.0);
}

float blobHeight(float x, float y)
{
    float sum = 0.0f;
    for (const Blob& blob : blobField->blobs) {
        const float dx = x - blob.centreX, dy = y - blob.centreY;
        const float d2 = dx * dx + dy * dy;
        const float r2 = blob.radius * blob.radius;
        // The strict test also keeps a zero radius from reaching the division. The squared falloff
        // fades to 0 at the rim, so bumps have no visible step: at half the squared radius, a blob
        // of weight 1 adds 0.25.
        if (d2 < r2) {
            const float f = 1.0f - d2 / r2;
            sum += blob.weight * f * f;
        }
    }
    return static_cast<float>(sum - 0.6);
}
