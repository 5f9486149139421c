/*
 * Wraps the pipe's client end of a StateService as the application's StateLink. start wires the
 * text and lost-connection callbacks, tries to open, and starts listening. stop halts listening
 * only after a start.
 */
#include "app/PipeStateLink.h"

#include "common/pipe/StateService.h"

#include <string>

namespace Cartivo::App {

CartivoClientConnectionProvider::CartivoClientConnectionProvider(std::filesystem::path socketPath)
    : m_service(std::make_unique<StateService>(ServerConnection::Options{}, std::move(socketPath)))
{
}

CartivoClientConnectionProvider::~CartivoClientConnectionProvider()
{
    stop();
}

bool CartivoClientConnectionProvider::start(TextCallback onText, LostCallback onLost)
{
    ClientConnection& client = m_service->client();
    // Builds an owned std::string from each view before handing the text on.
    client.setUpdateCallback([onText = std::move(onText)](std::string_view text) { onText(std::string(text)); });
    client.setLostConnectionCallback(std::move(onLost));
    const bool open = client.open();
    // Listening starts even when open failed, and start reports only the open result.
    client.startListening();
    m_started = true;
    return open;
}

void CartivoClientConnectionProvider::stop()
{
    if (m_started)
        m_service->client().stopListening();
    m_started = false;
}

bool CartivoClientConnectionProvider::isOpen() const
{
    return m_service->client().connected();
}

} // namespace Cartivo::App
