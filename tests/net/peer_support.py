"""What the loopback test peers share: ending with the process that started
them, and telling it the port they serve on."""
import os
import threading
import time


def end_with_parent():
    """Ends this process once its parent is gone, so that no test leaves it behind."""
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(0.2)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


def announce_port(port_file, port):
    """Writes the port to port_file, which the starter never sees half written."""
    with open(port_file + ".new", "w") as f:
        f.write(str(port))
    os.rename(port_file + ".new", port_file)
