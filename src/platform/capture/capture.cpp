// The capture calls, forwarded to the headless backend that carries the capture.
#include "platform/capture/capture.h"

#include "platform/capture/pacer.h"
#include "platform/headless/headless.h"

namespace {

// Looks up the headless backend's pacer afresh for each call; a null result is what turns the
// thread, frame and abandon calls into no-ops. captureBegin comes first and captureFinish last.
detail::Pacer* runningPacer()
{
    HeadlessPlatform* headless = headlessPlatform();
    return headless ? headless->pacer() : nullptr;
}

}   // namespace

bool captureBegin(const CaptureSettings& settings, std::string& error)
{
    return useHeadlessPlatform().beginCapture(settings, error);
}

bool captureRunning()
{
    detail::Pacer* pacer = runningPacer();
    // A pacer that is done still exists, so this turns false at the capture's end while
    // captureFinish can still go ahead.
    return pacer && !pacer->done();
}

void captureAddThread()
{
    if (detail::Pacer* pacer = runningPacer())
        pacer->addThread();
}

void captureRemoveThread()
{
    if (detail::Pacer* pacer = runningPacer())
        pacer->removeThread();
}

void captureFrameHandedOver()
{
    if (detail::Pacer* pacer = runningPacer())
        pacer->waitForRefresh();
}

void captureAbandon()
{
    if (detail::Pacer* pacer = runningPacer())
        pacer->abandon();
}

bool captureFinish(std::string& message)
{
    HeadlessPlatform* headless = headlessPlatform();
    // Tests for a pacer rather than captureRunning(), which is already false once the capture is
    // done.
    if (!headless || !headless->pacer()) {
        message = "no capture ran";
        return false;
    }
    return headless->finishCapture(message);
}
