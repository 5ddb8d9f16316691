"""What the Windows runners share: running wipefold.exe and
make_sample_image.exe under wine, and the CR LF line ends the exe writes."""

import subprocess

import harness


class Wine:
    """The emulator's command and the two programs it runs."""

    def __init__(self, emulator, tool, make_image):
        self.emulator = [emulator]
        self.tool = str(tool)
        self.make_image = str(make_image)

    def command(self, args):
        """The command line that runs wipefold.exe with args."""
        return [*self.emulator, self.tool, *args]

    def build_image(self, image_args, out_path):
        """Writes a sample image, as scenarios.build_image does on the host."""
        subprocess.run([*self.emulator, self.make_image, *image_args, str(out_path)],
                       check=True, stdin=subprocess.DEVNULL, capture_output=True)

    def run(self, drive_path, args, key=b"", env=None, timeout=120, **options):
        """Runs the exe with key on a pipe as standard input. With drive_path
        None, WIPEFOLD_DRIVE is left unset, so the exe takes its default."""
        if env is None:
            env = harness.tool_env(drive_path)
            if drive_path is None:
                del env["WIPEFOLD_DRIVE"]
        return subprocess.run(self.command(args), input=key, capture_output=True, env=env,
                              timeout=timeout, **options)


def crlf(text):
    """The bytes with every "\\n" written as CR LF, as the exe writes them."""
    return text.replace(b"\n", b"\r\n")


def add_options(parser):
    """The command-line options every Windows runner takes."""
    parser.add_argument("--emulator", required=True, help="the command that runs an exe (wine)")
    parser.add_argument("--tool", required=True, help="wipefold.exe")
    parser.add_argument("--make-image", required=True, help="make_sample_image.exe")
