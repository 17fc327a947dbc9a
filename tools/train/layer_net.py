"""The layer-segmentation network: a small U-Net.

Input N x C x H x W grey (C = 3: a B-scan between its two neighbours; C = 1:
the B-scan alone), H and W multiples of 16; output N x 15 x H x W class
scores. The first stage is strided; the deepest stage (1/16) works along
the A-scans only, with dilated tall kernels, so that its receptive field
spans the whole retina's depth (a layer is told from the others by where it
lies between the vitreous and the choroid) and its answer does not depend
on how far a column is from the B-scan's sides; a last full-resolution stage
sees the input again to place boundaries between rows.

Trained with batch normalisation after every convolution; `fold_batch_norm`
merges it into the convolutions before the export, so only Conv,
ConvTranspose, Relu and Concat reach the ONNX graph.
"""

import torch
from torch import nn

CLASSES = 15
DIVISOR = 16


class ConvBlock(nn.Sequential):
    def __init__(self, cin, cout, kernel=(3, 3), stride=1, dilation=(1, 1)):
        kernel = (kernel, kernel) if isinstance(kernel, int) else kernel
        pad = (dilation[0] * (kernel[0] // 2), dilation[1] * (kernel[1] // 2))
        super().__init__(nn.Conv2d(cin, cout, kernel, stride=stride, padding=pad, dilation=dilation, bias=False),
                         nn.BatchNorm2d(cout), nn.ReLU(inplace=True))


class LayerNet(nn.Module):
    def __init__(self, channels, widths=(12, 24, 32, 48), head=8):
        super().__init__()
        w1, w2, w3, w4 = widths
        self.enc1 = nn.Sequential(ConvBlock(channels, w1, stride=2), ConvBlock(w1, w1))        # 1/2
        self.enc2 = nn.Sequential(ConvBlock(w1, w2, stride=2), ConvBlock(w2, w2))              # 1/4
        self.enc3 = nn.Sequential(ConvBlock(w2, w3, stride=2), ConvBlock(w3, w3, (5, 3)))      # 1/8
        self.enc4 = nn.Sequential(ConvBlock(w3, w4, stride=2),                                 # 1/16
                                  ConvBlock(w4, w4, (3, 1), dilation=(2, 1)),
                                  ConvBlock(w4, w4, (3, 1), dilation=(4, 1)),
                                  ConvBlock(w4, w4, (3, 1), dilation=(8, 1)),
                                  ConvBlock(w4, w4, (3, 1), dilation=(2, 1)))
        self.up3, self.dec3 = nn.ConvTranspose2d(w4, w3, 2, stride=2), ConvBlock(2 * w3, w3)
        self.up2, self.dec2 = nn.ConvTranspose2d(w3, w2, 2, stride=2), ConvBlock(2 * w2, w2)
        self.up1, self.dec1 = nn.ConvTranspose2d(w2, w1, 2, stride=2), ConvBlock(2 * w1, w1)
        self.up0 = nn.Sequential(nn.ConvTranspose2d(w1, head, 2, stride=2), nn.ReLU(inplace=True))
        self.fine = nn.Sequential(ConvBlock(head + channels, head), nn.Conv2d(head, CLASSES, 1))

    def forward(self, x):
        s1 = self.enc1(x)
        s2 = self.enc2(s1)
        s3 = self.enc3(s2)
        y = self.enc4(s3)
        y = self.dec3(torch.cat([self.up3(y), s3], dim=1))
        y = self.dec2(torch.cat([self.up2(y), s2], dim=1))
        y = self.dec1(torch.cat([self.up1(y), s1], dim=1))
        return self.fine(torch.cat([self.up0(y), x], dim=1))


def fold_batch_norm(net):
    """Merges every ConvBlock's batch normalisation into its convolution, in
    place (eval mode; the network computes the same)."""
    net.eval()
    for block in net.modules():
        if not isinstance(block, ConvBlock):
            continue
        conv, bn = block[0], block[1]
        scale = bn.weight.detach() / torch.sqrt(bn.running_var + bn.eps)
        fused = nn.Conv2d(conv.in_channels, conv.out_channels, conv.kernel_size, stride=conv.stride,
                          padding=conv.padding, dilation=conv.dilation, bias=True)
        with torch.no_grad():
            fused.weight.copy_(conv.weight * scale.view(-1, 1, 1, 1))
            fused.bias.copy_(bn.bias - bn.running_mean * scale)
        block[0] = fused
        block[1] = nn.Identity()
    return net
