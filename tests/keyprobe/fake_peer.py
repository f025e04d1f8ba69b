"""The listening end of a fake peer of keyprobe's (a compositor, a bus, a
settings service): a unix socket whose connections go, one after another
or each on a thread of its own, to the subclass's serve(conn)."""

import socket
import threading


class Listener(threading.Thread):
    """Bound and listening once constructed; the subclass sets what serve()
    needs, then calls start(). A connection is closed when serve() returns."""

    threaded = False  # each connection on a thread of its own

    def __init__(self, address):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(address)
        self.sock.listen(8)

    def run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            if self.threaded:
                threading.Thread(target=self.take, args=(conn,), daemon=True).start()
            else:
                self.take(conn)

    def take(self, conn):
        with conn:
            self.serve(conn)

    def serve(self, conn):
        raise NotImplementedError

    def close(self):
        self.sock.close()
