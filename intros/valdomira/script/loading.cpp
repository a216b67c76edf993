// The loading sequence (introLoad): the processor check, the archive, the 3D scene, the pictures,
// the noise, the font and the buffers of the timeline, then the credits.
#include "script.h"

#include "effects/image.h"
#include "effects/pixels.h"
#include "effects/text.h"
#include "host/host.h"
#include "host/intro.h"
#include "render3d/fill.h"
#include "resources/archive.h"
#include "resources/pcx.h"
#include "resources/stream.h"
#include "scenes/tubes.h"

#include <algorithm>
#include <cstdlib>
#include <string>

IntroAssets introAssets;

namespace {

constexpr uint32_t CreditsPhaseMs = 2000;

// A buffer of pixels the timeline writes into; running out of memory here is as fatal as anywhere.
uint32_t* allocatePixels(int count, const char* word)
{
    auto* pixels = static_cast<uint32_t*>(std::malloc(size_t(count) * sizeof(uint32_t)));
    if (!pixels)
        fatalError("%s", word);
    return pixels;
}

// Loads a picture and checks the size that the scenes read it at; a missing or wrongly sized
// picture is fatal with its word.
uint32_t* loadPicture(const char* name, int width, int height, const char* word)
{
    int w = 0, h = 0;
    uint32_t* pixels = loadPcx(name, &w, &h);
    if (!pixels)
        fatalError("%s", word);
    if (w != width || h != height) {
        std::free(pixels);
        fatalError("%s", word);
    }
    return pixels;
}

}   // namespace

namespace detail {

void drawCreditsFrame(uint32_t* const pictures[4], int phase, uint32_t f)
{
    // Each phase starts from its first picture and applies one operation with the factor.
    int first = phase == 0 ? 0 : phase - 1;
    copyPixels(FrameBuffer, pictures[first], IntroFramePixels);
    if (phase == 0)
        scalePixelsMmx(FrameBuffer, IntroFramePixels, f);
    else if (phase < 4)
        crossfade(FrameBuffer, pictures[phase], IntroFramePixels, f);
    else
        scalePixels(FrameBuffer, IntroFramePixels, 255 - f);
}

void loadAssets(uint32_t* credits[4])
{
    IntroAssets& a = introAssets;
    if (hasMmx() != 1)
        fatalError("This demo requires MMX technology");

    std::string archivePath = exeDirectory + "valdo21.pak";
    if (archiveOpen(archivePath.c_str(), "") != 0)
        fatalError("Error opening data file");
    logMessage("init engine");

    initRenderTables();
    a.texMap = allocatePixels(IntroTexturePixels, "texmap");
    clearPixels(a.texMap, IntroTexturePixels);
    a.envMap = loadPicture("envmap.pcx", 256, 256, "envmap.pcx");
    initTubes(a.tubes, a.texMap, a.envMap);

    // The stream stays open: the page text is read from its bytes for as long as the intro runs.
    a.pageStream = resourceOpen("tekst", "rb");
    if (!a.pageStream)
        fatalError("tekst");
    a.pageText = resourceData(a.pageStream);
    a.pageTextSize = a.pageStream->size;

    a.backgroundPicture = loadPicture("valdomira2.pcx", 320, 200, "valdomira2.pcx");
    a.titlePicture = loadPicture("main.pcx", 320, 200, "main.pcx");
    a.workA = allocatePixels(IntroFramePixels, "Out of memory");
    a.workB = allocatePixels(IntroFramePixels, "Out of memory");
    buildNoiseTable(&a.noise);
    if (initFontEngine() != 0)
        fatalError("font");
    if (openFont("adlib.ttf", &a.font) != 0)
        fatalError("load font");
    a.pageLayer = allocatePixels(IntroFramePixels, "Out of memory");
    a.scrollTexture = allocatePixels(IntroTexturePixels, "Out of memory");
    copyPixels(a.scrollTexture, a.texMap, IntroTexturePixels);

    credits[0] = loadPicture("melor.pcx", 320, 200, "pic1");
    credits[1] = loadPicture("asu.pcx", 320, 200, "pic2");
    credits[2] = loadPicture("tarvo.pcx", 320, 200, "pic3");
    credits[3] = loadPicture("morrowen.pcx", 320, 200, "pic4");
}

}   // namespace detail

void introLoad()
{
    presentFrame(FrameBuffer);   // black while loading
    uint32_t* credits[4] = {};
    detail::loadAssets(credits);

    // Five phases of two seconds, each frame drawn from scratch from the elapsed time alone, so the
    // fades run at the same speed at any frame rate. Keys wait in the queue meanwhile, but a stop
    // request (a signal) ends the credits at the next frame.
    for (int phase = 0; phase < 5 && demoState.load() == DemoState::Running; ++phase) {
        demoClockStart();
        while (demoClockElapsed() < CreditsPhaseMs && demoState.load() == DemoState::Running) {
            uint32_t f = std::min<uint32_t>(demoClockElapsed() / 5, 255);
            detail::drawCreditsFrame(credits, phase, f);
            presentFrame(FrameBuffer);
        }
    }
    // Nothing shows the credits again.
    for (uint32_t* picture : credits)
        std::free(picture);
}
