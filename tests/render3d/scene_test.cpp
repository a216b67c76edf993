// Scene records and setters, the tube generator, the blob field, and the capacity checks.
#include "render3d/scene.h"

#include "render3d_test.h"

#include <gtest/gtest.h>

namespace {

// Checks angle, texture and material defaults, then builds tubes in fixed-size vertex and face
// arrays and compares counts, seam indices and positions with worked values. Each test holds its
// scene object in a wrapper that reserves the arrays on construction and releases them when the
// scope ends. The blob field belongs to no object: it stays set from one test to the next, so a
// test that needs it initialises it first.
struct Object {
    SceneObject o{};
    Object(int vertices, int faces) { initObject(o, vertices, faces); }
    ~Object() { releaseObject(o); }
};

TEST(Scene, SettersStoreWhatTheyPromise)
{
    ensureRenderTables();
    Object obj(4, 4);
    // Angles wrap into 0 to 1023, where 1024 steps make one full turn: -1 becomes 1023, 2047
    // becomes 1023 and 1030 becomes 6.
    const int angleCases[][6] = {{-1, 1024, 2047, 1023, 0, 1023}, {1030, 0, 5, 6, 0, 5}};
    for (const auto& c : angleCases) {
        setObjectAngles(obj.o, c[0], c[1], c[2]);
        EXPECT_EQ(obj.o.angleX, c[3]);
        EXPECT_EQ(obj.o.angleY, c[4]);
        EXPECT_EQ(obj.o.angleZ, c[5]);
    }

    Face face{};
    initFace(face, 1, 2, 3);
    EXPECT_EQ(face.texU[1], 255.0f);
    EXPECT_EQ(face.texV[2], 255.0f);
    // Texture coordinates are capped at 255 from above only: 300 and 256 both become 255, while -4
    // is kept.
    setFaceUV(face, 300, -4, 12, 256, 255, 0);
    EXPECT_EQ(face.texU[0], 255.0f);
    EXPECT_EQ(face.texV[0], -4.0f);
    EXPECT_EQ(face.texV[1], 255.0f);
    EXPECT_EQ(face.texU[2], 255.0f);

    Material m;
    initMaterial(m);
    EXPECT_EQ(m.mode, ModeEdges);
    EXPECT_EQ(m.blendTable, blendAdd);
}

TEST(Tube, IntroTubeHasItsRingsFacesAndSeam)
{
    Object obj(1024, 1024);
    makeTube(obj.o, -50.0f, 200.0f, 16, 16, 16.0f, 16.0f);
    // 16 rings of 16 vertices make 256; the 15 gaps between rings hold 16 quads of two faces each,
    // so 480. Rings are 200 / 16 = 12.5 apart from -100, so the last lies at 87.5, not at 100.
    ASSERT_EQ(obj.o.vertexCount, 256);
    ASSERT_EQ(obj.o.faceCount, 480);
    EXPECT_EQ(obj.o.vertices[0].z, -100.0f);
    EXPECT_EQ(obj.o.vertices[15 * 16].z, 87.5f);
    EXPECT_EQ(obj.o.vertices[0].x, 0.0f);
    EXPECT_EQ(obj.o.vertices[0].y, -50.0f);
    EXPECT_NEAR(obj.o.vertices[4].x, -50.0f, 1e-4);   // a quarter turn on

    // Ring 3, segment 15 joins back to segment 0 and carries the last texel column.
    const Face& a = obj.o.faces[2 * (3 * 16 + 15)];
    const Face& b = obj.o.faces[2 * (3 * 16 + 15) + 1];
    EXPECT_EQ(a.index[0], 4 * 16 + 0);
    EXPECT_EQ(a.index[1], 4 * 16 + 15);
    EXPECT_EQ(a.index[2], 3 * 16 + 15);
    EXPECT_EQ(b.index[1], 3 * 16 + 0);
    EXPECT_EQ(a.texU[0], 255.0f);
    EXPECT_EQ(a.texU[1], 240.0f);
    EXPECT_EQ(b.texU[0], 240.0f);
    EXPECT_EQ(b.texU[1], 255.0f);
    EXPECT_EQ(a.texV[0], 64.0f);
    EXPECT_EQ(a.texV[2], 48.0f);
}

TEST(Tube, OneRingMakesVerticesButNoFaces)
{
    Object obj(64, 64);
    makeTube(obj.o, 10.0f, 100.0f, 12, 1, 16.0f, 16.0f);
    EXPECT_EQ(obj.o.vertexCount, 12);
    EXPECT_EQ(obj.o.faceCount, 0);
}

TEST(Tube, DeformWithAmplitudeZeroReproducesTheTube)
{
    initBlobField(80.0f);
    Object made(1024, 1024), deformed(1024, 1024);
    makeTube(made.o, -50.0f, 200.0f, 16, 16, 16.0f, 16.0f);
    makeTube(deformed.o, -50.0f, 200.0f, 16, 16, 16.0f, 16.0f);
    deformTube(deformed.o, -50.0f, 200.0f, 16, 16, 30.0f, 37.5f);
    // Shows that the first deformation really moved vertices; otherwise the exact comparison after
    // amplitude 0 would prove nothing. That comparison also fails if deformation accumulates on
    // the previous positions.
    int moved = 0;
    for (int i = 0; i < 256; ++i)
        moved += made.o.vertices[i].x != deformed.o.vertices[i].x || made.o.vertices[i].y != deformed.o.vertices[i].y;
    EXPECT_GT(moved, 0);
    deformTube(deformed.o, -50.0f, 200.0f, 16, 16, 0.0f, 37.5f);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(made.o.vertices[i].x, deformed.o.vertices[i].x) << i;
        EXPECT_EQ(made.o.vertices[i].y, deformed.o.vertices[i].y) << i;
        EXPECT_EQ(made.o.vertices[i].z, deformed.o.vertices[i].z) << i;
    }
}

TEST(BlobField, HeightOfALoneBlobAndOfEmptySpace)
{
    initBlobField(1.0f);
    animateBlobField(0.0f);   // centres (128, 192), (192, 128), (192, 192)
    EXPECT_FLOAT_EQ(blobHeight(128.0f, 192.0f), 0.4f);
    EXPECT_FLOAT_EQ(blobHeight(0.0f, 0.0f), -0.6f);
    // The field outlives this test, so the size the other tests use is put back.
    initBlobField(80.0f);
}

TEST(CapacityDeathTest, GeneratorsNeverWritePastTheirArrays)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    initBlobField(80.0f);
    // One vertex short of the 256 needed; the next case is one face short of 480.
    EXPECT_EXIT(
        {
            Object obj(255, 1024);
            makeTube(obj.o, -50.0f, 200.0f, 16, 16, 16.0f, 16.0f);
        },
        testing::ExitedWithCode(1), "does not fit");
    EXPECT_EXIT(
        {
            Object obj(256, 479);
            makeTube(obj.o, -50.0f, 200.0f, 16, 16, 16.0f, 16.0f);
        },
        testing::ExitedWithCode(1), "does not fit");
    EXPECT_EXIT(
        {
            Object obj(100, 1024);
            deformTube(obj.o, -50.0f, 200.0f, 16, 16, 30.0f, 1.0f);
        },
        testing::ExitedWithCode(1), "does not fit");
}

}   // namespace
