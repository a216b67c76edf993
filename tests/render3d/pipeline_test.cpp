// The pipeline: matrices and projection, back-face threshold, normals, depth keys and sort order,
// sprite sizing, faces at or behind the viewer, and the draw list's capacity.
#include "render3d/pipeline.h"

#include "render3d_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// A scene of one object with the given vertices and one face per index triple, all of one material.
struct OneObjectScene {
    Scene scene{};
    Material material{};

    OneObjectScene(std::initializer_list<std::array<float, 3>> vertices,
                   std::initializer_list<std::array<int, 3>> faces, int drawCapacity = 16)
    {
        ensureRenderTables();
        initScene(scene, 1, drawCapacity);
        SceneObject& o = scene.objects[0];
        initObject(o, static_cast<int>(vertices.size()), static_cast<int>(faces.size()));
        for (const auto& v : vertices)
            setVertex(o.vertices[o.vertexCount++], v[0], v[1], v[2]);
        for (const auto& f : faces)
            initFace(o.faces[o.faceCount++], f[0], f[1], f[2]);
        initMaterial(material);
        setObjectMaterial(o, &material);
        scene.objectCount = 1;
    }
    ~OneObjectScene() { releaseScene(scene); }
    SceneObject& object() { return scene.objects[0]; }
};

TEST(Pipeline, MatricesTurnXThenYThenZThenMove)
{
    ensureRenderTables();
    struct Case {
        const char* name;
        int ax, ay, az;
        float px, py, pz;
        float in[3], out[3];
    } cases[] = {
        {"angle 256 about z", 0, 0, 256, 0, 0, 0, {1, 0, 0}, {0, 1, 0}},
        {"angle 256 about x", 256, 0, 0, 0, 0, 0, {0, 1, 0}, {0, 0, 1}},
        {"angle 256 about y", 0, 256, 0, 0, 0, 0, {0, 0, 1}, {1, 0, 0}},
        {"x before z", 256, 0, 256, 0, 0, 0, {0, 1, 0}, {0, 0, 1}},
        {"turned, then moved", 0, 0, 256, 5, 6, 200, {1, 0, 0}, {5, 7, 200}},
    };
    for (const Case& c : cases) {
        OneObjectScene s({{c.in[0], c.in[1], c.in[2]}}, {});
        setObjectAngles(s.object(), c.ax, c.ay, c.az);
        setObjectPosition(s.object(), c.px, c.py, c.pz);
        buildObjectMatrix(s.object());
        transformObject(s.object());
        const Vertex& v = s.object().vertices[0];
        EXPECT_NEAR(v.camX, c.out[0], 1e-6) << c.name;
        EXPECT_NEAR(v.camY, c.out[1], 1e-6) << c.name;
        EXPECT_NEAR(v.camZ, c.out[2], 1e-5) << c.name;
    }
}

// A sprite of scale 200 at depth 200 is one pixel: it shows where corner 0 projects.
TEST(Pipeline, ProjectsWithFocalLength256AroundTheCentre)
{
    static const std::vector<uint32_t> white(65536, 0xFFFFFF);
    OneObjectScene s({{100, 0, 0}, {0, 0, 0}, {0, 10, 0}}, {{0, 1, 2}});
    s.material.mode = ModeSprite;
    s.material.image = white.data();
    s.material.spriteScale = 200.0f;
    s.material.threshold = -2.0f;
    setObjectPosition(s.object(), 0, 0, 200);
    GuardedFrame frame;
    renderScene(s.scene, frame.pixels(), 160, 100);
    EXPECT_EQ(frame.countDifferent(0), 1);
    EXPECT_EQ(frame.at(160 + 128, 100), 0xFEFEFEu);   // screen blend of white over black
}

TEST(Pipeline, SpriteSizeIsScaleOverDepthCappedAt255)
{
    static const std::vector<uint32_t> white(65536, 0xFFFFFF);
    const std::pair<float, int> cases[] = {{40.0f, 200}, {20.0f, 255}, {80.0f, 100}};
    for (auto [depth, size] : cases) {
        OneObjectScene s({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
        s.material.mode = ModeSprite;
        s.material.image = white.data();
        s.material.threshold = -2.0f;
        setObjectPosition(s.object(), 0, 0, depth);
        GuardedFrame frame;
        renderScene(s.scene, frame.pixels(), 160, 100);
        int row = 0;
        for (int x = 0; x < ScreenWidth; ++x)
            row += frame.at(x, 100) != 0;
        EXPECT_EQ(row, size) << "depth " << depth;
    }
}

// Each render mode on one face turned to the viewer (nz = 1, so the light is 255), over black:
// the triangle's middle, the point of corner 0 (sprites) and edge 0->1 (lines) tell what was drawn.
TEST(Pipeline, EveryRenderModeDrawsItsOwnWay)
{
    static const std::vector<uint32_t> texture(65536, 0x112233), image(65536, 0x445566);
    struct Case {
        unsigned mode;
        const BlendTable* const* table;
        uint32_t middle, corner0, edge01;
    } cases[] = {
        {0, &blendAdd, 0, 0, 0},
        {ModeTexture, &blendAdd, 0x112233, 0x112233, 0x112233},   // row 36 is the triangle's top row
        {ModeEnvMap, &blendAdd, 0x445566, 0x445566, 0x445566},
        {ModeEdges, &blendAdd, 0, 0xFEFEFE, 0xFEFEFE},
        {ModeFlat, &blendMultiply, 0x09131D, 0x09131D, 0x09131D},   // colour (10, 20, 30) * 255 / 256
        {ModeLitTexture, &blendMultiply, 0x102132, 0x102132, 0x102132},
        {ModeSprite, &blendAdd, 0, 0x435465, 0},   // screen blend of the image over black
        {ModeTextureEnvMap, &blendMultiply, 0x040B14, 0x040B14, 0x040B14},
        {ModeEdgesSprite, &blendAdd, 0, 0xFDFDFD, 0xFEFEFE},   // the sprite over the line
        {ModeTextureBlend, &blendAdd, 0x112233, 0x112233, 0x112233},
        {10, &blendAdd, 0, 0, 0},
    };
    for (const Case& c : cases) {
        OneObjectScene s({{-50, -50, 0}, {50, -50, 0}, {0, 50, 0}}, {{0, 1, 2}});
        s.material.mode = c.mode;
        s.material.texture = texture.data();
        s.material.image = image.data();
        s.material.blendTable = *c.table;
        s.material.threshold = 0.5f;
        if (c.mode == ModeFlat)
            setMaterialColour(s.material, 10, 20, 30);
        setObjectPosition(s.object(), 0, 0, 200);
        GuardedFrame frame;
        renderScene(s.scene, frame.pixels(), 160, 100);
        EXPECT_EQ(s.object().faces[0].nz, 1.0f);
        EXPECT_EQ(frame.at(160, 80), c.middle) << "mode " << c.mode;
        EXPECT_EQ(frame.at(96, 36), c.corner0) << "mode " << c.mode;
        EXPECT_EQ(frame.at(150, 36), c.edge01) << "mode " << c.mode;
        if (c.mode == ModeEdges || c.mode == ModeEdgesSprite) {
            EXPECT_EQ(frame.at(192, 100), 0u) << "mode " << c.mode << ": only edge 0->1 is chosen";
        }
        if (c.mode == 0 || c.mode == 10) {
            EXPECT_EQ(frame.countDifferent(0), 0);
        }
    }
}

TEST(Pipeline, ThresholdDecidesOnTheNormalsZ)
{
    // The face lies in the plane y = 0: its normal is (0, -1, 0), so nz is exactly 0.
    const std::pair<float, int> cases[] = {{0.0f, 1}, {0.1f, 0}, {-0.4f, 1}};
    for (auto [threshold, drawn] : cases) {
        OneObjectScene s({{0, 0, 0}, {10, 0, 0}, {0, 0, 10}}, {{0, 1, 2}});
        s.material.threshold = threshold;
        setObjectPosition(s.object(), 0, 0, 200);
        GuardedFrame frame;
        renderScene(s.scene, frame.pixels(), 160, 100);
        EXPECT_EQ(s.object().faces[0].nz, 0.0f);
        EXPECT_EQ(s.scene.drawCount, drawn) << "threshold " << threshold;
    }
}

TEST(Pipeline, ZeroAreaFaceGetsZeroNormalAndIntensityZero)
{
    OneObjectScene s({{0, 0, 0}, {20, 40, 0}, {40, 80, 0}}, {{0, 1, 2}});
    s.material.mode = ModeFlat;
    s.material.threshold = 0.0f;
    s.material.blendTable = blendAdd;   // colour + intensity: the colour itself when the intensity is 0
    setMaterialColour(s.material, 10, 20, 30);
    setObjectPosition(s.object(), 0, 0, 200);
    GuardedFrame frame;
    renderScene(s.scene, frame.pixels(), 160, 100);
    const Face& f = s.object().faces[0];
    EXPECT_EQ(f.nx, 0.0f);
    EXPECT_EQ(f.ny, 0.0f);
    EXPECT_EQ(f.nz, 0.0f);
    int painted = 0;
    for (int i = 0; i < ScreenWidth * ScreenHeight; ++i) {
        if (frame.pixels()[i]) {
            ++painted;
            EXPECT_EQ(frame.pixels()[i], 0x0A141Eu);
        }
    }
    EXPECT_GT(painted, 0);
}

TEST(Pipeline, FacesAtOrBehindTheViewerAreSkipped)
{
    static const std::vector<uint32_t> white(65536, 0xFFFFFF);
    const float depths[] = {0.0f, -10.0f};
    for (float z : depths) {
        OneObjectScene s({{-50, -50, 100}, {50, -50, 100}, {0, 50, z}}, {{0, 1, 2}, {2, 1, 0}});
        s.material.mode = ModeTexture;
        s.material.texture = white.data();
        s.material.threshold = -2.0f;
        GuardedFrame frame;
        renderScene(s.scene, frame.pixels(), 160, 100);
        EXPECT_EQ(s.scene.drawCount, 0) << "corner at z " << z;
        EXPECT_EQ(frame.countDifferent(0), 0);
        EXPECT_TRUE(frame.guardsIntact());
    }
}

TEST(Pipeline, DepthKeyOrdersFarFirst)
{
    EXPECT_EQ(depthKey(200.0f), 1279800u);
    EXPECT_EQ(depthKey(199.5f), 1279800u);   // less than a unit apart can share a key
    EXPECT_LT(depthKey(330.0f), depthKey(70.0f));
    EXPECT_EQ(depthKey(1280000.0f), 0u);
    EXPECT_EQ(depthKey(5.0e6f), 0u);   // deeper than the key's range: farthest, not wrapped
}

// The sort against a stable reference sort, over keys that differ in every byte, keys that share
// their upper bytes (the intro's depths), and many equal keys; the list is sorted twice in a row to
// reuse the kept second list.
TEST(Pipeline, DrawListSortIsAscendingAndStable)
{
    std::mt19937 random(7);
    struct Case {
        const char* name;
        int count;
        uint32_t mask, base;
    } cases[] = {{"all bytes", 3000, 0xFFFFFFFF, 0},
                 {"intro depths", 960, 0x1FF, 1279600},
                 {"few keys", 500, 3, 9},
                 {"one entry", 1, 0xFF, 0}};
    std::vector<Face> faces(4000);
    for (const Case& c : cases) {
        Scene scene{};
        initScene(scene, 1, 4000);
        for (int round = 0; round < 2; ++round) {
            std::vector<DrawEntry> reference;
            for (int i = 0; i < c.count; ++i)
                reference.push_back({c.base + (static_cast<uint32_t>(random()) & c.mask), &faces[i]});
            std::copy(reference.begin(), reference.end(), scene.drawList);
            scene.drawCount = c.count;
            sortDrawList(scene);
            std::stable_sort(reference.begin(), reference.end(),
                             [](const DrawEntry& a, const DrawEntry& b) { return a.key < b.key; });
            int wrong = 0;
            for (int i = 0; i < c.count; ++i)
                wrong += scene.drawList[i].key != reference[i].key || scene.drawList[i].face != reference[i].face;
            EXPECT_EQ(wrong, 0) << c.name << ", round " << round;
        }
        releaseScene(scene);
    }

    Scene empty{};
    initScene(empty, 1, 10);
    sortDrawList(empty);
    EXPECT_EQ(empty.sortTemp, nullptr);   // nothing visible allocates nothing
    releaseScene(empty);
}

TEST(PipelineDeathTest, DrawListAndIndicesAreChecked)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static const std::vector<uint32_t> white(65536, 0xFFFFFF);
    EXPECT_EXIT(
        {
            OneObjectScene s({{0, 0, 100}, {10, 0, 100}, {0, 10, 100}}, {{0, 1, 2}, {2, 1, 0}}, 1);
            s.material.threshold = -2.0f;
            GuardedFrame frame;
            renderScene(s.scene, frame.pixels(), 160, 100);
        },
        testing::ExitedWithCode(1), "draw list full");
    EXPECT_EXIT(
        {
            OneObjectScene s({{0, 0, 100}, {10, 0, 100}, {0, 10, 100}}, {{0, 1, 3}});
            GuardedFrame frame;
            renderScene(s.scene, frame.pixels(), 160, 100);
        },
        testing::ExitedWithCode(1), "refers to vertex 3");
}

}   // namespace
