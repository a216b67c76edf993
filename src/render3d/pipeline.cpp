// The transform, normal, sort and projection pipeline that draws a scene once per frame.
#include "render3d/pipeline.h"

#include "services/services.h"
#include "render3d/fill.h"
#include "render3d/sprite.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Element r * 4 + c is row r, column c. Vertices are multiplied as row vectors, so the translation
// sits in elements 12, 13 and 14.
void matrixIdentity(Matrix4& m)
{
    std::memset(m.m, 0, sizeof m.m);
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
}

// Replaces a with a * b. With row vectors the result applies the old a first and b second, so the
// order of calls decides the order of the movements. The product is built aside because a row of a
// is still being read while its new elements are worked out.
void matrixMultiply(Matrix4& a, const Matrix4& b)
{
    float product[16];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // Summed in double and rounded to float once per element, which keeps the error of the
            // chained products small.
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += static_cast<double>(a.m[r * 4 + k]) * b.m[k * 4 + c];
            product[r * 4 + c] = static_cast<float>(sum);
        }
    }
    std::memcpy(a.m, product, sizeof product);
}

// The mask wraps the angle into the 1024 table entries, negative angles included: -1 becomes 1023
// and 1025 becomes 1. The previous contents of m are lost.
void matrixRotateX(Matrix4& m, int angle)
{
    const float c = CosTable[angle & 1023], s = SinTable[angle & 1023];
    matrixIdentity(m);
    m.m[1 * 4 + 1] = c;
    m.m[1 * 4 + 2] = s;
    m.m[2 * 4 + 1] = -s;
    m.m[2 * 4 + 2] = c;
}

void matrixRotateY(Matrix4& m, int angle)
{
    const float c = CosTable[angle & 1023], s = SinTable[angle & 1023];
    matrixIdentity(m);
    m.m[0 * 4 + 0] = c;
    m.m[0 * 4 + 2] = -s;
    m.m[2 * 4 + 0] = s;
    m.m[2 * 4 + 2] = c;
}

void matrixRotateZ(Matrix4& m, int angle)
{
    const float c = CosTable[angle & 1023], s = SinTable[angle & 1023];
    matrixIdentity(m);
    m.m[0 * 4 + 0] = c;
    m.m[0 * 4 + 1] = s;
    m.m[1 * 4 + 0] = -s;
    m.m[1 * 4 + 1] = c;
}

void matrixTranslate(Matrix4& m, float tx, float ty, float tz)
{
    matrixIdentity(m);
    m.m[12] = tx;
    m.m[13] = ty;
    m.m[14] = tz;
}

// Writes the camera position beside the model position and leaves x, y, z untouched, so each frame
// starts from the same model and rounding does not build up. The fourth matrix column is not read,
// since the rotations and translations built here leave it at 0, 0, 0, 1.
void transformVertex(Vertex& v, const Matrix4& matrix)
{
    const float* m = matrix.m;
    v.camX = v.x * m[0] + v.y * m[4] + v.z * m[8] + m[12];
    v.camY = v.x * m[1] + v.y * m[5] + v.z * m[9] + m[13];
    v.camZ = v.x * m[2] + v.y * m[6] + v.z * m[10] + m[14];
}

// Turns the object about its own origin around X, then Y, then Z, and moves it last. With the
// translation earlier in the chain, the rotations would swing the object around the viewer's
// origin instead.
void buildObjectMatrix(SceneObject& object)
{
    Matrix4 step;
    matrixIdentity(object.matrix);
    matrixRotateX(step, object.angleX);
    matrixMultiply(object.matrix, step);
    matrixRotateY(step, object.angleY);
    matrixMultiply(object.matrix, step);
    matrixRotateZ(step, object.angleZ);
    matrixMultiply(object.matrix, step);
    matrixTranslate(step, object.posX, object.posY, object.posZ);
    matrixMultiply(object.matrix, step);
}

// Turns the vertex indices of each face into pointers, which computeNormals, collectFaces and
// drawFaces follow without a check. renderScene repeats this each frame, so the pointers match the
// present vertices array.
void linkFaces(SceneObject& object)
{
    for (int i = 0; i < object.faceCount; ++i) {
        Face& face = object.faces[i];
        Vertex** corners[3] = {&face.corner0, &face.corner1, &face.corner2};
        for (int k = 0; k < 3; ++k) {
            const int index = face.index[k];
            if (index < 0 || index >= object.vertexCount)
                fatalError("face %d refers to vertex %d of %d", i, index, object.vertexCount);
            *corners[k] = &object.vertices[index];
        }
    }
}

void transformObject(SceneObject& object)
{
    for (int i = 0; i < object.vertexCount; ++i)
        transformVertex(object.vertices[i], object.matrix);
}

// trunc toward zero as a float; through an integer where that is exact, since the library's trunc
// is a call on processors without SSE4.1 and this runs six times per face.
static float truncated(double v)
{
    // The conversion to int is defined only inside int's range, hence the limit. NaN fails the
    // comparison and takes the library path. Both paths drop the fraction toward zero: -3.7 gives
    // -3.
    if (std::fabs(v) < 1.0e9)
        return static_cast<float>(static_cast<int>(v));
    return static_cast<float>(std::trunc(v));
}

// Works on camera positions, so transformObject must have run; the normals then already include
// the object's rotation. Face normals come first, then each vertex averages the faces that use it,
// and the averages become environment map coordinates.
void computeNormals(SceneObject& object)
{
    for (int i = 0; i < object.vertexCount; ++i) {
        Vertex& v = object.vertices[i];
        // The sums below add to these fields, so the values of the last frame must be cleared
        // first.
        v.nx = v.ny = v.nz = 0.0f;
        v.faceUses = 0;
    }
    for (int i = 0; i < object.faceCount; ++i) {
        Face& f = object.faces[i];
        const Vertex& a = *f.corner0;
        const Vertex& b = *f.corner1;
        const Vertex& c = *f.corner2;
        const float e1x = b.camX - a.camX, e1y = b.camY - a.camY, e1z = b.camZ - a.camZ;
        const float e2x = c.camX - a.camX, e2y = c.camY - a.camY, e2z = c.camZ - a.camZ;
        // Cross product of the two edges leaving corner 0, so the corner order decides the sign.
        // Edges (1, 0, 0) and (0, 1, 0) give (0, 0, 1); swapping corners 1 and 2 gives (0, 0, -1).
        float nx = static_cast<float>(static_cast<double>(e1y) * e2z - static_cast<double>(e1z) * e2y);
        float ny = static_cast<float>(static_cast<double>(e1z) * e2x - static_cast<double>(e1x) * e2z);
        float nz = static_cast<float>(static_cast<double>(e1x) * e2y - static_cast<double>(e1y) * e2x);
        const float len = static_cast<float>(
            std::sqrt(static_cast<double>(nx) * nx + static_cast<double>(ny) * ny + static_cast<double>(nz) * nz));
        // A face without area has a zero normal; it stays zero rather than being divided by zero.
        if (len != 0.0f) {
            const float inv = 1.0f / len;
            nx *= inv;
            ny *= inv;
            nz *= inv;
        }
        f.nx = nx;
        f.ny = ny;
        f.nz = nz;
    }
    // A separate pass, so that the faces' square roots and divisions above do not wait on the
    // vertex sums; every vertex still adds its faces in face order.
    for (int i = 0; i < object.faceCount; ++i) {
        const Face& f = object.faces[i];
        for (Vertex* v : {f.corner0, f.corner1, f.corner2}) {
            v->nx += f.nx;
            v->ny += f.ny;
            v->nz += f.nz;
            v->faceUses += 1;
        }
    }
    // Unit normals land on texels 24..232 of the environment map, centred on (128, 128).
    for (int i = 0; i < object.vertexCount; ++i) {
        Vertex& v = object.vertices[i];
        // A vertex that no face uses keeps a zero normal and so maps to (128, 128). The average is
        // not scaled back to unit length: where faces point different ways it is shorter and the
        // texel moves toward the centre. For example, nx = 0.5 gives 104 * 0.5 + 128 = 180.
        if (v.faceUses != 0) {
            const float uses = static_cast<float>(v.faceUses);
            v.nx /= uses;
            v.ny /= uses;
            v.nz /= uses;
        }
        v.envU = truncated(104.0 * v.nx + 128.0);
        v.envV = truncated(104.0 * v.ny + 128.0);
    }
    // drawFaces reads the environment coordinates from the face, not from the vertex, so they are
    // copied over. Objects that skip computeNormals keep the values their faces already hold.
    for (int i = 0; i < object.faceCount; ++i) {
        Face& f = object.faces[i];
        const Vertex* corners[3] = {f.corner0, f.corner1, f.corner2};
        for (int k = 0; k < 3; ++k) {
            f.envU[k] = corners[k]->envU;
            f.envV[k] = corners[k]->envV;
        }
    }
}

// Greater depth gives a smaller key, so an ascending sort puts the farthest face first. A depth of
// 100.5 gives 1279899.5, cut to 1279899. Faces less than one unit apart may share a key and then
// keep the order in which they were collected.
uint32_t depthKey(float maxZ)
{
    // Faces deeper than the key's range all get key 0, the farthest, instead of wrapping to the front.
    const double v = 1280000.0 - maxZ;
    // Written as a negation so that NaN also ends here and never reaches the integer conversion.
    if (!(v > 0.0))
        return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(v));
}

void collectFaces(Scene& scene)
{
    scene.drawCount = 0;
    for (int o = 0; o < scene.objectCount; ++o) {
        SceneObject& object = scene.objects[o];
        for (int i = 0; i < object.faceCount; ++i) {
            Face& f = object.faces[i];
            // The material's threshold is the lowest normal z that is still drawn. The negated
            // comparison also drops a NaN normal. Faces without a material stop here, which lets
            // drawFaces use the material pointer unchecked.
            if (!f.material || !(f.nz >= f.material->threshold))
                continue;
            const float z0 = f.corner0->camZ, z1 = f.corner1->camZ, z2 = f.corner2->camZ;
            // A corner at or behind the viewer cannot be projected: the face is not drawn.
            if (!(z0 > 0.0f && z1 > 0.0f && z2 > 0.0f))
                continue;
            // The farthest of the three corners stands for the whole face in the sort.
            float maxZ = z0;
            if (z1 > maxZ)
                maxZ = z1;
            if (z2 > maxZ)
                maxZ = z2;
            if (scene.drawCount >= scene.drawCapacity)
                fatalError("draw list full (%d faces)", scene.drawCapacity);
            scene.drawList[scene.drawCount++] = DrawEntry{depthKey(maxZ), &f};
        }
    }
}

// Orders the list by ascending key, farthest face first, so that nearer faces are painted over
// farther ones.
void sortDrawList(Scene& scene)
{
    const int n = scene.drawCount;
    if (n == 0)
        return;
    // The old buffer holds nothing worth keeping between frames, so it is freed before the larger
    // one is allocated.
    if (scene.sortTempCapacity < n) {
        // Made once, as large as the draw list can be, and kept for every later frame.
        const int capacity = std::max(n, scene.drawCapacity);
        std::free(scene.sortTemp);
        scene.sortTemp = static_cast<DrawEntry*>(std::malloc(static_cast<size_t>(capacity) * sizeof(DrawEntry)));
        if (!scene.sortTemp)
            fatalError("out of memory");
        scene.sortTempCapacity = capacity;
    }

    // Four stable counting passes, low byte first. The counts of all four bytes come from one read;
    // a pass whose byte is the same for every entry would only copy, so it is left out.
    static_assert(sizeof(uint32_t) == 4);
    int counts[4][256] = {};
    for (int i = 0; i < n; ++i) {
        const uint32_t key = scene.drawList[i].key;
        for (int p = 0; p < 4; ++p)
            ++counts[p][(key >> (8 * p)) & 255];
    }
    DrawEntry* from = scene.drawList;
    DrawEntry* to = scene.sortTemp;
    for (int p = 0; p < 4; ++p) {
        int* count = counts[p];
        const int shift = 8 * p;
        // If the first entry's byte was counted n times, the entries all share it. Keys from
        // depthKey are at most 1280000, below 2 to the power 24, so the highest byte is always 0
        // and its pass is skipped.
        if (count[(from[0].key >> shift) & 255] == n)
            continue;
        int sum = 0;
        // Turns counts into start positions: counts 2, 0, 3 become 0, 2, 2.
        for (int d = 0; d < 256; ++d) {
            const int c = count[d];
            count[d] = sum;
            sum += c;
        }
        // Reading from front to back and advancing the start position keeps entries with equal
        // bytes in order. The later passes rely on this to preserve the work of the earlier ones.
        for (int i = 0; i < n; ++i)
            to[count[(from[i].key >> shift) & 255]++] = from[i];
        std::swap(from, to);
    }
    // After an odd number of passes the result lies in sortTemp, while drawFaces reads drawList.
    if (from != scene.drawList)
        std::memcpy(scene.drawList, from, static_cast<size_t>(n) * sizeof(DrawEntry));
}

namespace {

// Faces whose corners project farther out than this are skipped: their fixed-point set-up would
// overflow 32 bits, and a glow line's walk stays short.
constexpr float GuardBand = 16384.0f;

struct Projected {
    int x, y;
};

// Once per vertex, since a vertex projects to the same pixel for every face that uses it.
void project(Vertex& v, float cx, float cy)
{
    // Cleared first, so that each early return leaves the vertex marked as unusable instead of
    // keeping last frame's result.
    v.projected = 0;
    if (!(v.camZ > 0.0f))
        return;
    // Perspective division with a scale of 256: camX = 50 at camZ = 128 lies 100 pixels right of
    // cx.
    const float inv = 1.0f / v.camZ;
    const float sx = static_cast<float>(cx + (256.0 * v.camX) * inv);
    const float sy = static_cast<float>(cy + (256.0 * v.camY) * inv);
    // The negated form rejects NaN and infinity too, so the conversions to int below stay in
    // range.
    if (!(std::fabs(sx) <= GuardBand && std::fabs(sy) <= GuardBand))
        return;
    v.screenX = static_cast<int>(sx);
    v.screenY = static_cast<int>(sy);
    v.projected = 1;
}

// Texture and environment coordinates as integers, truncated; absurd values are held to a range
// where the conversion is defined (such faces show garbage, never write outside the frame).
int texCoord(float v)
{
    // NaN fails this comparison and gets the lower limit.
    if (!(v > -1.0e9f))
        return -1000000000;
    if (v > 1.0e9f)
        return 1000000000;
    return static_cast<int>(v);
}

// Holds a material colour to 0..255, so that channel * 256 + intensity stays inside the 65536
// table entries.
uint8_t channel(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Bit e of edgeFlags selects an edge: bit 0 joins corners 0 and 1, bit 1 corners 1 and 2, bit 2
// corners 2 and 0. A value of 5 draws the first and the last.
void drawEdges(const Material& m, const Projected (&p)[3], uint32_t* frame)
{
    if (!glowFalloff)
        return;
    const int pairs[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (int e = 0; e < 3; ++e) {
        if (m.edgeFlags & (1u << e))
            drawGlowLine(p[pairs[e][0]].x, p[pairs[e][0]].y, p[pairs[e][1]].x, p[pairs[e][1]].y, frame, m.red, m.green,
                         m.blue, glowFalloff);
    }
}

// Places one sprite at corner 0, its size falling with that corner's depth: a spriteScale of 2000
// at depth 100 gives size 20. The depth is above zero here, because drawFaces skips faces with an
// unprojected corner.
void drawFaceSprite(const Material& m, const Face& f, const Projected (&p)[3], uint32_t* frame)
{
    if (!m.image || !blendScreen)
        return;
    float size = m.spriteScale / f.corner0->camZ;
    // Catches negative sizes and NaN alike before the conversion to int.
    if (!(size >= 0.0f))
        size = 0.0f;
    if (size > 255.0f)
        size = 255.0f;
    drawSprite(p[0].x, p[0].y, static_cast<int>(size), m.image, frame, blendScreen);
}

}   // namespace

// Projects the vertices first, then paints the sorted list from back to front. No depth is
// compared per pixel, so what is visible depends entirely on the order left by sortDrawList.
void drawFaces(Scene& scene, uint32_t* frame, float cx, float cy)
{
    for (int o = 0; o < scene.objectCount; ++o) {
        SceneObject& object = scene.objects[o];
        for (int i = 0; i < object.vertexCount; ++i)
            project(object.vertices[i], cx, cy);
    }
    for (int n = 0; n < scene.drawCount; ++n) {
        const Face& f = *scene.drawList[n].face;
        const Material& m = *f.material;
        // One unprojected corner drops the whole face; it is not cut at the limit.
        if (!f.corner0->projected || !f.corner1->projected || !f.corner2->projected)
            continue;
        const Projected p[3] = {{f.corner0->screenX, f.corner0->screenY},
                                {f.corner1->screenX, f.corner1->screenY},
                                {f.corner2->screenX, f.corner2->screenY}};
        // Only the coordinates and the light that the mode uses are worked out.
        const unsigned mode = m.mode;
        int tex[3][2] = {}, env[3][2] = {};
        if (mode == ModeTexture || mode == ModeLitTexture || mode == ModeTextureEnvMap || mode == ModeTextureBlend) {
            for (int k = 0; k < 3; ++k) {
                tex[k][0] = texCoord(f.texU[k]);
                tex[k][1] = texCoord(f.texV[k]);
            }
        }
        if (mode == ModeEnvMap || mode == ModeTextureEnvMap) {
            for (int k = 0; k < 3; ++k) {
                env[k][0] = texCoord(f.envU[k]);
                env[k][1] = texCoord(f.envV[k]);
            }
        }
        // Light for the lit modes: the normal's z as 0..255 (a unit normal stays within it).
        int intensity = 0;
        // Clamped as a double first, so the conversion to int is defined even for normals that are
        // not of unit length. A z of 0.5 gives 127, and normals with negative z give 0.
        if (mode == ModeFlat || mode == ModeLitTexture)
            intensity = std::clamp(static_cast<int>(std::clamp(f.nz * 255.0, -1.0, 256.0)), 0, 255);
        const BlendTable* table = m.blendTable;

        switch (mode) {
        case ModeTexture:
            if (m.texture)
                fillTexturedTriangle(p[0].x, p[0].y, tex[0][0], tex[0][1], p[1].x, p[1].y, tex[1][0], tex[1][1], p[2].x,
                                     p[2].y, tex[2][0], tex[2][1], frame, m.texture);
            break;
        case ModeEnvMap:
            if (m.image)
                fillTexturedTriangle(p[0].x, p[0].y, env[0][0], env[0][1], p[1].x, p[1].y, env[1][0], env[1][1], p[2].x,
                                     p[2].y, env[2][0], env[2][1], frame, m.image);
            break;
        case ModeEdges: drawEdges(m, p, frame); break;
        case ModeFlat:
            if (table) {
                const int32_t* t = table->entry;
                // Looks up each channel with the light as second value and packs the results as
                // 0x00RRGGBB. Entries stay within 0..255, so no channel spills into the next. With
                // blendMultiply, red 200 at intensity 128 becomes 100.
                const uint32_t colour = static_cast<uint32_t>(t[channel(m.red) * 256 + intensity]) * 65536u +
                                        static_cast<uint32_t>(t[channel(m.green) * 256 + intensity]) * 256u +
                                        static_cast<uint32_t>(t[channel(m.blue) * 256 + intensity]);
                fillFlatTriangle(p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y, colour, frame);
            }
            break;
        case ModeLitTexture:
            if (m.texture && table)
                fillLitTriangle(p[0].x, p[0].y, tex[0][0], tex[0][1], p[1].x, p[1].y, tex[1][0], tex[1][1], p[2].x,
                                p[2].y, tex[2][0], tex[2][1], frame, m.texture, table, intensity);
            break;
        case ModeSprite: drawFaceSprite(m, f, p, frame); break;
        case ModeTextureEnvMap:
            if (m.texture && m.image && table)
                fillDualTriangle(p[0].x, p[0].y, tex[0][0], tex[0][1], env[0][0], env[0][1], p[1].x, p[1].y, tex[1][0],
                                 tex[1][1], env[1][0], env[1][1], p[2].x, p[2].y, tex[2][0], tex[2][1], env[2][0],
                                 env[2][1], frame, m.texture, table, m.image);
            break;
        case ModeEdgesSprite:
            drawEdges(m, p, frame);
            drawFaceSprite(m, f, p, frame);
            break;
        case ModeTextureBlend:
            if (m.texture && table)
                fillBlendTriangle(p[0].x, p[0].y, tex[0][0], tex[0][1], p[1].x, p[1].y, tex[1][0], tex[1][1], p[2].x,
                                  p[2].y, tex[2][0], tex[2][1], frame, m.texture, table);
            break;
        default: break;
        }
    }
}

// Draws one frame. The order is fixed: faces are linked, then vertices moved, then normals taken
// from the moved vertices, and the draw list is collected and sorted only when each object is
// done.
void renderScene(Scene& scene, uint32_t* frame, int cx, int cy)
{
    // The counts are checked before any loop trusts them, since they bound the accesses to the
    // arrays.
    if (scene.objectCount < 0 || scene.objectCount > scene.objectCapacity)
        fatalError("scene has %d objects for %d slots", scene.objectCount, scene.objectCapacity);
    for (int o = 0; o < scene.objectCount; ++o) {
        SceneObject& object = scene.objects[o];
        if (object.vertexCount < 0 || object.vertexCount > object.vertexCapacity || object.faceCount < 0 ||
            object.faceCount > object.faceCapacity)
            fatalError("object %d holds more than its capacity", o);
        linkFaces(object);
        buildObjectMatrix(object);
        transformObject(object);
        // With other values the face normals are used as they stand, without the object's
        // rotation, for both the threshold test and the light.
        if (object.normalsFromGeometry == 1)
            computeNormals(object);
    }
    collectFaces(scene);
    sortDrawList(scene);
    drawFaces(scene, frame, static_cast<float>(cx), static_cast<float>(cy));
}
