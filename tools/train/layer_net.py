"""The layer-segmentation network: a small U-Net.

Input N x C x H x W grey (C = 3: a B-scan between its two neighbours; C = 1:
the B-scan alone), H and W multiples of 16; output N x 15 x H x W class
scores. The first stage is strided, the two deepest stages use tall kernels
so the receptive field spans the retina's depth, and a last full-resolution
stage sees the input again to place boundaries between rows.

Plain convolutions rather than depthwise-separable ones: on the CPU they train
about twice as fast in torch for the same width, and OpenCV runs them well.
Only Conv, ConvTranspose, Relu and Concat reach the exported graph.
"""

import torch
from torch import nn

CLASSES = 15
DIVISOR = 16


def conv(cin, cout, kernel=(3, 3), stride=1):
    kernel = (kernel, kernel) if isinstance(kernel, int) else kernel
    return nn.Sequential(nn.Conv2d(cin, cout, kernel, stride=stride, padding=(kernel[0] // 2, kernel[1] // 2)),
                         nn.ReLU(inplace=True))


class LayerNet(nn.Module):
    def __init__(self, channels, widths=(8, 16, 24, 32), head=8):
        super().__init__()
        w1, w2, w3, w4 = widths
        self.enc1 = nn.Sequential(conv(channels, w1, stride=2), conv(w1, w1))        # 1/2
        self.enc2 = nn.Sequential(conv(w1, w2, stride=2), conv(w2, w2))              # 1/4
        self.enc3 = nn.Sequential(conv(w2, w3, stride=2), conv(w3, w3, (5, 3)))      # 1/8
        self.enc4 = nn.Sequential(conv(w3, w4, stride=2), conv(w4, w4, (5, 3)), conv(w4, w4, (5, 3)))  # 1/16
        self.up3, self.dec3 = nn.ConvTranspose2d(w4, w3, 2, stride=2), conv(2 * w3, w3)
        self.up2, self.dec2 = nn.ConvTranspose2d(w3, w2, 2, stride=2), conv(2 * w2, w2)
        self.up1, self.dec1 = nn.ConvTranspose2d(w2, w1, 2, stride=2), conv(2 * w1, w1)
        self.up0 = nn.Sequential(nn.ConvTranspose2d(w1, head, 2, stride=2), nn.ReLU(inplace=True))
        self.fine = nn.Sequential(conv(head + channels, head), nn.Conv2d(head, CLASSES, 1))

    def forward(self, x):
        s1 = self.enc1(x)
        s2 = self.enc2(s1)
        s3 = self.enc3(s2)
        y = self.enc4(s3)
        y = self.dec3(torch.cat([self.up3(y), s3], dim=1))
        y = self.dec2(torch.cat([self.up2(y), s2], dim=1))
        y = self.dec1(torch.cat([self.up1(y), s1], dim=1))
        return self.fine(torch.cat([self.up0(y), x], dim=1))
